// Numbers in commands, settings and files: decimal text read with atoi semantics.
#pragma once

#include <cstdint>
#include <string>

// atoi semantics: leading blanks, optional sign, digits up to the first non-digit; else 0.
int32_t Atoi(const std::string& text);
