// Text between a code page's bytes and the UTF-16 of the system's wide calls.
#pragma once

#include <string>

namespace platform::win32 {

// `bytes` in code page `codePage` (CP_ACP, 932, ...) as UTF-16; a byte that is no
// character there becomes U+FFFD or its code page's default, as the system converts it.
std::wstring Widen(unsigned codePage, const std::string& bytes);
// UTF-16 as bytes of the code page; a character it cannot spell becomes '?'. When `lossy`
// is given it tells whether that happened.
std::string Narrow(unsigned codePage, const std::wstring& text, bool* lossy = nullptr);

}  // namespace platform::win32
