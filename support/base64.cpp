// Base64 with the line breaks of MIME: CR LF after every 76 characters.
#include "support/base64.h"

#include <vector>

namespace {
// A value from 0 to 63 is its own index here, so the order of the characters is the encoding.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;
}  // namespace

size_t Base64Encode(const void* input, size_t length, char* out) {
    const unsigned char* bytes = static_cast<const unsigned char*>(input);
    size_t written = 0;
    size_t onLine = 0;
    size_t characters = 0;
    // Keeps only the low six bits, so callers pass the group shifted down without masking off what
    // stands above.
    auto put = [&](unsigned value) {
        out[written++] = kAlphabet[value & 0x3F];
        ++characters;
        if (++onLine == kLineLength) {
            out[written++] = '\r';
            out[written++] = '\n';
            onLine = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        put(group >> 18);
        put(group >> 12);
        put(group >> 6);
        put(group);
    }
    // One byte left over fills two characters: 'M' (0x4D) gives the values 19 and 16, so "TQ",
    // which the padding below completes to "TQ==".
    if (length - i == 1) {
        unsigned group = bytes[i] << 16;
        put(group >> 18);
        put(group >> 12);
    } else if (length - i == 2) {
        unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        put(group >> 18);
        put(group >> 12);
        put(group >> 6);
    }
    for (; characters % 4 != 0; ++characters) out[written++] = '=';
    out[written] = '\0';
    return written;
}

void EncodeBase64InPlace(std::string& text) {
    // Four characters for three bytes, the line breaks and the zero byte fit: 57 bytes need 76 + 2
    // + 1 = 79, and the buffer has 1138.
    std::vector<char> buffer(2 * text.size() + 1024);
    size_t written = Base64Encode(text.data(), text.size(), buffer.data());
    text.assign(buffer.data(), written);
}
