// File names on Windows: the program's bytes are names in the ANSI code page, converted
// with it (CP_ACP, as the A functions convert) to UTF-16 and back.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/file_names.h"
#include "platform/win32/text_win32.h"

namespace platform {

std::filesystem::path NativePath(const std::string& bytes) { return std::filesystem::path(win32::Widen(CP_ACP, bytes)); }

std::string PathBytes(const std::filesystem::path& path) { return win32::Narrow(CP_ACP, path.native()); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(win32::Widen(CP_ACP, path).c_str(), win32::Widen(CP_ACP, mode).c_str());
}

bool IsNameLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

}  // namespace platform
