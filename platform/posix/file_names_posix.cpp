// File names on Linux: the program's bytes are the system's names.
#include "platform/file_names.h"

namespace platform {

std::filesystem::path NativePath(const std::string& bytes) { return std::filesystem::path(bytes); }

std::string PathBytes(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool IsNameLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace platform
