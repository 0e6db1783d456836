// The tokeniser, the line reader and the small text routines.
#include "base/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/lists.h"
#include "support/textfile.h"

// Splits in one pass and returns the number of tokens stored. In quote mode the quote marks are
// dropped and separators between them are kept: a,'b,c',d gives a, then b,c, then d. Both kinds of
// mark flip the same flag, so either one ends a quoted stretch.
int32_t SplitTokens(TextList& list, const std::string& text, char separator, bool quoteMode, int32_t most) {
    list.Clear();
    std::string token;  // grows as needed: a token is never cut
    bool insideQuotes = false;
    int32_t counter = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A double-byte character is copied whole, because its second byte can have the value of a
        // backslash or another character tested below.
        if (IsDbcsLeadByte(static_cast<unsigned char>(c))) {
            token += c;
            if (i + 1 < text.size()) token += text[i + 1];
            i += 2;
            continue;
        }
        if (quoteMode) {
            if (c == '"' || c == '\'') {
                insideQuotes = !insideQuotes;
                ++i;
                continue;
            }
            if (c == '\\') {
                // A backslash escapes only a quote mark; before anything else it stays in the
                // token, so C:\dir comes through unchanged.
                const char next = i + 1 < text.size() ? text[i + 1] : '\0';
                if (next == '"' || next == '\'') {
                    token += next;
                    i += 2;
                } else {
                    token += c;
                    ++i;
                }
                continue;
            }
        }
        if (c == separator && !insideQuotes) {
            list.PushBack(token);
            // The text after the last allowed token is dropped, not joined to it: a limit of 2
            // turns a,b,c into a and b. The counter is at least 1 here, so a limit of 0 or below
            // does not stop the split.
            if (++counter == most) return counter;
            token.clear();
        } else {
            token += c;
        }
        ++i;
    }
    list.PushBack(token);  // the last token, possibly empty (so empty text gives one)
    return counter + 1;
}

// Splits the whole source on each call; to read several tokens, call SplitTokens once instead. An
// index out of range gives empty text.
void GetToken(std::string& out, const std::string& source, char separator, int32_t index, bool quoteMode) {
    TextList tokens;
    SplitTokens(tokens, source, separator, quoteMode);
    tokens.GetString(out, index);
}

bool ReadLinePiece(TextFileReader& reader, std::string& piece) {
    if (!reader.GetLine(piece, 1023)) return false;  // at most 1022 bytes, as fgets(buf, 1023)
    // Without a NUL find returns npos, the largest size_t, and min keeps the full length.
    piece.resize(std::min(piece.size(), piece.find('\0')));
    RemoveChar(piece, '\n');
    return true;
}

// A line longer than one read allows arrives as several list elements.
void ReadLines(TextList& list, const std::string& path) {
    list.Clear();
    TextFileReader reader(path);
    std::string piece;
    while (ReadLinePiece(reader, piece)) list.PushBack(piece);
}

// Only the space character counts: tabs and line breaks stay.
void TrimSpaces(std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
}

void TrimSpaces(char* text) {
    std::string trimmed(text);
    TrimSpaces(trimmed);
    // The trimmed text is never longer than the original, so it fits the caller's buffer together
    // with its NUL. The same holds for the buffer form of RemoveChar.
    std::memcpy(text, trimmed.c_str(), trimmed.size() + 1);
}

void RemoveChar(std::string& text, char c) {
    std::string kept;
    kept.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both bytes are kept even when the second equals c, since removing it would break the
        // character. A lead byte at the very end has no partner and is tested like a single byte.
        if (IsDbcsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
            kept += text[i];
            kept += text[++i];
        } else if (text[i] != c) {
            kept += text[i];
        }
    }
    text = std::move(kept);
}

void RemoveChar(char* text, char c) {
    std::string kept(text);
    RemoveChar(kept, c);
    std::memcpy(text, kept.c_str(), kept.size() + 1);
}

void CurrentTimeText(std::string& out) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // std::localtime shares one buffer; the SSTP thread and the main thread both come here.
    static std::mutex localtimeMutex;
    // Stays zeroed when localtime fails; the text then reads Sun Jan  0 00:00:00 1900.
    std::tm local{};
    {
        std::lock_guard<std::mutex> lock(localtimeMutex);
        std::time_t now = std::time(nullptr);
        // The result is copied while the lock is held, so the formatting below can run without it.
        if (const std::tm* converted = std::localtime(&now)) local = *converted;
    }
    // The double modulo keeps the table indexes in range even for a negative field: -1 % 7 is -1,
    // and adding 7 gives 6.
    char text[64];
    // The ctime layout with fixed English names, whatever the locale.
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[(local.tm_wday % 7 + 7) % 7],
                  kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, local.tm_year + 1900);
    out = text;
}

// Replaces control bytes one for one, so the length stays the same. Tabs are kept, and bytes from
// 0x80 up are untouched, which leaves double-byte characters whole.
std::string ShowableText(std::string text) {
    for (char& c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) c = '?';
    }
    return text;
}

std::string CutText(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = 0;
    // The text is longer than maxBytes here, so text[end] is in range. Three double-byte
    // characters cut to 5 bytes give 4, because the third would end at 6.
    while (end < maxBytes) {
        const size_t step = IsDbcsLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
        if (end + step > maxBytes) break;
        end += step;
    }
    return text.substr(0, end);
}
