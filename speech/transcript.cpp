/*
 * Writes a line only when words remain after trimming and a writer was given.
 */
#include "speech/transcript.h"

#include "speech/script_text.h"

void Transcript::OnScriptShown(int character, const std::string& script) {
    const std::string text = TranscriptText(CharacterLines(script, character));
    if (!text.empty() && write_) write_(std::string(CharacterName(character)) + ": " + text);
}
