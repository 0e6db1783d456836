/*
 * Keeps the speech settings as strings and describes them as console variables. Enum, values and
 * specs expand from one macro list, so an enum value indexes its own string.
 */
#include "speech/speech_variables.h"

#include "base/text.h"

namespace {

std::string values[] = {TAVIK_SPEECH_SETTINGS(TAVIK_SETTING_DEFAULT)};

#define SPEECH_SPEC(...) TAVIK_SETTING_SPEC(SpeechSetting, values, __VA_ARGS__)
const VariableSpec kVariables[] = {TAVIK_SPEECH_SETTINGS(SPEECH_SPEC)};
#undef SPEECH_SPEC

}  // namespace

std::string& Setting(SpeechSetting id) { return values[static_cast<size_t>(id)]; }

SpeechSettings CurrentSpeechSettings() {
    SpeechSettings settings;
    settings.on = Setting(SpeechSetting::Speech) == "1";
    settings.voice[0] = Setting(SpeechSetting::SpeechVoice0);
    settings.voice[1] = Setting(SpeechSetting::SpeechVoice1);
    // Passed on unbounded; Speech::BoundedRate limits it when a part is spoken.
    settings.wordsPerMinute = Atoi(Setting(SpeechSetting::SpeechRate));
    return settings;
}

VariableTable SpeechVariableTable() { return kVariables; }
