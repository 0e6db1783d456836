/*
 * Picks one character's share out of a say script and shapes it for its two uses. CharacterLines
 * does the parsing and keeps the code page 932 bytes. TranscriptText and SpokenPhrases both take
 * its lines and drop blank ones, but only SpokenPhrases converts to UTF-8.
 */
#include "speech/script_text.h"

#include <cstring>

#include "base/lists.h"
#include "base/text.h"
#include "platform/text_encoding.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes can be tested singly because no code page 932 trail byte equals a space or tab.
std::string Trimmed(const std::string& line) {
    size_t begin = 0, end = line.size();
    while (begin < end && IsBlank(line[begin])) ++begin;
    while (end > begin && IsBlank(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> CharacterLines(const std::string& text, int character) {
    // Walked as the player walks it (display/say_player.cpp): the script ends at its first
    // NUL, an escape runs to its '>' or the end, a lead byte keeps its trail byte.
    const std::string script = text.substr(0, text.find('\0'));
    // One empty line to begin with, so lines.back() is valid before any break. For character 1,
    // "<c,1>Hi<n>Yo" gives "Hi" and "Yo"; for character 0 it gives a single empty line.
    std::vector<std::string> lines(1);
    int speaker = 0;
    auto mine = [&] { return speaker == -1 || speaker == character; };
    size_t pos = 0;
    while (pos < script.size()) {
        const unsigned char c = static_cast<unsigned char>(script[pos]);
        if (c != '<') {
            const size_t size = IsDbcsLeadByte(c) && pos + 1 < script.size() ? 2 : 1;
            if (mine()) lines.back() += script.substr(pos, size);
            pos += size;
            continue;
        }
        const size_t close = script.find('>', pos + 1);
        const size_t end = close == std::string::npos ? script.size() : close;
        TextList fields;
        SplitTokens(fields, script.substr(pos + 1, end - pos - 1), ',', true);
        const std::string name = fields.GetString(0);
        if (name == "c") {
            speaker = Atoi(fields.GetString(1));
            // Any other number selects character 0, so <c,5> acts as <c,0>.
            if (speaker < -1 || speaker > 1) speaker = 0;
        } else if ((name == "n" || name == "clear") && mine()) {
            lines.emplace_back();
        }
        // After an unclosed escape this lies past the end, which ends the loop.
        pos = end + 1;
    }
    return lines;
}

std::string TranscriptText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        const std::string words = Trimmed(line);
        if (words.empty()) continue;
        if (!text.empty()) text += ' ';
        text += words;
    }
    return text;
}

std::vector<std::string> SpokenPhrases(const std::vector<std::string>& lines) {
    std::vector<std::string> phrases;
    for (const std::string& line : lines) {
        const std::string words = Trimmed(line);
        if (!words.empty()) phrases.push_back(platform::Cp932ToUtf8(words));
    }
    return phrases;
}
