// File names as the program holds them, in the form the system's file calls take. The
// program's names are bytes: on Windows a name in the ANSI code page, read exactly as the
// system's A functions read it, and converted here, once, to the UTF-16 of the wide calls;
// on Linux the bytes themselves. Everything above the platform layer that opens, looks at,
// lists or creates files by name goes through these.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// The path that the standard library's file calls take for the program's name `bytes`.
std::filesystem::path NativePath(const std::string& bytes);
// The program's name for a path from the standard library (a directory listing, a
// canonical path): on Windows in the ANSI code page, a character it cannot spell written
// as '?', as the A functions give it.
std::string PathBytes(const std::filesystem::path& path);
// std::fopen by the program's name.
std::FILE* OpenFile(const std::string& path, const char* mode);
// True when `c` is the first byte of a double-byte character in a file name: the ANSI
// code page's lead bytes on Windows, those of code page 932 elsewhere. The byte after it
// is never a separator.
bool IsNameLeadByte(unsigned char c);

}  // namespace platform
