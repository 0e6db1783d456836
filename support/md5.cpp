// MD5 message digest (RFC 1321): init, update in 64-byte blocks, final.
#include "support/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// One constant for each step, indexed straight through all four rounds.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Shift amounts per round, four per round repeated over its 16 steps.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, since a shift by 32 is undefined; the amounts in kShift run from 4
// to 23.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the words from single bytes, low byte first, so the result depends neither on the
// machine's byte order nor on the block's alignment.
void Decode(uint32_t words[16], const unsigned char* block) {
    for (int i = 0; i < 16; ++i) {
        words[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) |
                   (uint32_t(block[4 * i + 2]) << 16) | (uint32_t(block[4 * i + 3]) << 24);
    }
}

// The reverse of Decode. count is in words, so out needs 4 * count bytes.
void Encode(unsigned char* out, const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    }
}

void Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    Decode(x, block);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        int round = step / 16;
        uint32_t f;
        int k;
        // Each round mixes b, c and d differently and takes the 16 words in another order: round 1
        // starts at step 16 with word 81 % 16 = 1, then takes word 86 % 16 = 6.
        switch (round) {
            case 0: f = (b & c) | (~b & d); k = step; break;
            case 1: f = (b & d) | (c & ~d); k = (5 * step + 1) % 16; break;
            case 2: f = b ^ c ^ d; k = (3 * step + 5) % 16; break;
            default: f = c ^ (b | ~d); k = (7 * step) % 16; break;
        }
        uint32_t rotated = b + RotateLeft(a + f + x[k] + kSine[step], kShift[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    // The block's result is added to the old state, not stored over it, so each block builds on
    // the ones before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

}  // namespace

void Md5Init(Md5Context& context) {
    context.count[0] = context.count[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void Md5Update(Md5Context& context, const void* input, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(input);
    // The bit count also tells how full the buffer is: bits / 8 modulo 64. It must be read before
    // the new length is added.
    size_t index = (context.count[0] >> 3) & 0x3F;
    uint64_t bits = (uint64_t(context.count[1]) << 32 | context.count[0]) + (uint64_t(length) << 3);
    context.count[0] = static_cast<uint32_t>(bits);
    context.count[1] = static_cast<uint32_t>(bits >> 32);

    size_t room = 64 - index;
    size_t i = 0;
    // With 60 bytes buffered and 70 coming in, 4 complete the buffer, 64 are transformed straight
    // from the input and 2 are kept for the next call.
    if (length >= room) {
        std::memcpy(&context.buffer[index], bytes, room);
        Transform(context.state, context.buffer);
        for (i = room; i + 63 < length; i += 64) Transform(context.state, &bytes[i]);
        index = 0;
    }
    if (length > i) std::memcpy(&context.buffer[index], &bytes[i], length - i);
}

void Md5Final(unsigned char digest[16], Md5Context& context) {
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    // The length must be saved before the padding goes in, because Md5Update counts padding bytes
    // too.
    Encode(bits, context.count, 2);
    size_t index = (context.count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, leaving 8 bytes for the length. There is always at least one byte of
    // padding: index 55 takes 1, index 56 takes 64, the whole array.
    size_t padLength = index < 56 ? 56 - index : 120 - index;
    Md5Update(context, padding, padLength);
    Md5Update(context, bits, 8);
    Encode(digest, context.state, 4);
    // The context needs Md5Init again before it can take another message.
    std::memset(&context, 0, sizeof context);
}

void Md5Hex(const std::string& text, char out[33]) {
    Md5Context context;
    Md5Init(context);
    Md5Update(context, text.data(), text.size());
    unsigned char digest[16];
    Md5Final(digest, context);
    // Each call writes two digits and a zero byte that the next call overwrites; the last one
    // lands in out[32].
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

std::string Md5Hex(const std::string& text) {
    char out[33];
    Md5Hex(text, out);
    return std::string(out, 32);
}
