// MD5 (RFC 1321) with its lowercase hexadecimal text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bit count, low word first
    unsigned char buffer[64];
};

void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const void* input, size_t length);
void Md5Final(unsigned char digest[16], Md5Context& context);

// 32 lowercase hex digits of the digest of text.
void Md5Hex(const std::string& text, char out[33]);
std::string Md5Hex(const std::string& text);
