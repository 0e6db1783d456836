// Small text routines over code page 932 bytes: the tokeniser, the line reader and
// helpers. Every routine keeps a Shift_JIS lead byte and its trail byte together.
#pragma once

#include <cstdint>
#include <string>

#include "base/number.h"

class TextList;
class TextFileReader;

// Shift_JIS lead bytes: 0x81-0x9F and 0xE0-0xFC.
inline bool IsDbcsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Splits text at a one-byte separator; quote mode groups with ' and " and knows the escapes
// \" and \'. Returns the number of tokens (an empty text gives one empty token). Tokens of
// any length are kept whole. With `most`, stops after that many tokens (the rest is not read).
int32_t SplitTokens(TextList& list, const std::string& text, char separator, bool quoteMode,
                    int32_t most = INT32_MAX);
// The token at index, or the empty text.
void GetToken(std::string& out, const std::string& source, char separator, int32_t index, bool quoteMode);

// Fills list with the lines of a regular text file (text mode, pieces of at most 1022
// bytes, each ending at its first NUL).
void ReadLines(TextList& list, const std::string& path);
// The next such piece of an open file; false at its end.
bool ReadLinePiece(TextFileReader& reader, std::string& piece);

// Removes leading and trailing blanks (0x20 only); the second form works in place on a
// zero-terminated buffer.
void TrimSpaces(std::string& text);
void TrimSpaces(char* text);
// Removes every occurrence of a single-byte character, keeping double-byte pairs whole.
void RemoveChar(std::string& text, char c);
void RemoveChar(char* text, char c);

// The text as a log line may hold it: every control byte (below 0x20 but TAB, and 0x7F)
// becomes '?', so that no line can carry a line break or a terminal escape. No code page 932
// trail byte is one of these, so characters stay whole.
std::string ShowableText(std::string text);

// Local time now in the 24-character form of ctime, without its line feed.
void CurrentTimeText(std::string& out);

// Cuts text to at most maxBytes bytes without splitting a double-byte character.
std::string CutText(const std::string& text, size_t maxBytes);
