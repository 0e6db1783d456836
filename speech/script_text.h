// What a character says in a say script: its part of the script as its balloon shows it,
// for speaking aloud and for the transcript.
#pragma once

#include <string>
#include <vector>

// The lines of `character`'s part of `script` (code page 932), escapes removed: what the
// player draws in that character's balloon, a new line at each <n> (and at <clear>). Text
// while both characters speak (<c,-1>) is part of both.
std::vector<std::string> CharacterLines(const std::string& script, int character);
// The lines as one line of text: their words joined by single spaces, spaces and tabs at
// either end left out. Empty when there is nothing but spaces.
std::string TranscriptText(const std::vector<std::string>& lines);
// The lines as phrases to speak: in UTF-8, one per line that holds more than spaces, a
// pause between two.
std::vector<std::string> SpokenPhrases(const std::vector<std::string>& lines);
