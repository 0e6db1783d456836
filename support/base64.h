// Base64 (RFC 2045): the standard alphabet, '=' padding, CR LF after every 76 characters.
#pragma once

#include <cstddef>
#include <string>

// Writes the zero-terminated encoding into out (at least 2 * length + 1024 bytes);
// returns the characters written, without the zero byte.
size_t Base64Encode(const void* input, size_t length, char* out);
// Replaces text by the encoding of its bytes.
void EncodeBase64InPlace(std::string& text);
