// The console variables of speaking aloud: on or off, each character's voice, the rate.
// Saved in the system profile only once they have been set, so that a profile of a program
// that never spoke stays as it was.
#pragma once

#include <string>

#include "base/variables.h"
#include "speech/speech.h"

#define TAVIK_SPEECH_SETTINGS(X)                                                                       \
    X(Speech, "sv_speech", "0", "sv_speech", 18, kSaved | kSavedWhenSet)                             \
    X(SpeechVoice0, "sv_speechvoice0", "en+m3", "sv_speechvoice0", 19, kSaved | kSavedWhenSet)       \
    X(SpeechVoice1, "sv_speechvoice1", "en+f3", "sv_speechvoice1", 20, kSaved | kSavedWhenSet)       \
    X(SpeechRate, "sv_speechrate", "175", "sv_speechrate", 21, kSaved | kSavedWhenSet)

enum class SpeechSetting { TAVIK_SPEECH_SETTINGS(TAVIK_SETTING_ID) };

std::string& Setting(SpeechSetting id);

// The settings as Speech reads them: on is sv_speech "1", the rate atoi of sv_speechrate.
SpeechSettings CurrentSpeechSettings();

VariableTable SpeechVariableTable();
