// Text between the program's code page 932 and the UTF-8 that libraries of the system take.
#pragma once

#include <string>

namespace platform {

// Code page 932 text as UTF-8; a byte that starts no character there becomes '?'.
std::string Cp932ToUtf8(const std::string& cp932);

}  // namespace platform
