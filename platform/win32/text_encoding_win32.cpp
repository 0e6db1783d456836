// Code page 932 to UTF-8 through the system's conversions.
#include <windows.h>

#include "platform/text_encoding.h"
#include "platform/win32/text_win32.h"

namespace platform {

std::string Cp932ToUtf8(const std::string& cp932) {
    // Character by character, so that what code page 932 does not define becomes '?' here as
    // it does on Linux, rather than the system's best fit.
    std::string out;
    for (size_t i = 0; i < cp932.size();) {
        const unsigned char c = static_cast<unsigned char>(cp932[i]);
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        const size_t size = lead && i + 1 < cp932.size() ? 2 : 1;
        wchar_t wide[2];
        const int n = (c < 0x80 || (c >= 0xA1 && c <= 0xDF) || size == 2)
                          ? MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932.data() + i, static_cast<int>(size),
                                                wide, 2)
                          : 0;
        if (n > 0) {
            out += win32::Narrow(CP_UTF8, std::wstring(wide, static_cast<size_t>(n)));
        } else {
            out += '?';
        }
        i += n > 0 ? size : 1;
    }
    return out;
}

}  // namespace platform
