// Code page 932 to UTF-8 through iconv.
#include <iconv.h>

#include <cerrno>

#include "platform/text_encoding.h"

namespace platform {

std::string Cp932ToUtf8(const std::string& cp932) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(cp932.size(), '?');
    std::string out;
    char* in = const_cast<char*>(cp932.data());
    size_t inLeft = cp932.size();
    char buffer[512];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // A byte that starts no character (or a lead byte cut off at the end).
        out += '?';
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace platform
