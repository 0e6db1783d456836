/*
 * Carries out the console command that switches speaking aloud. It stores the choice as text in
 * the speech setting, then has the running Speech, if there is one, retry a failed engine or fall
 * silent.
 */
#include "speech/speech_commands.h"

#include <string>

#include "base/log.h"
#include "speech/speech.h"
#include "speech/speech_variables.h"

namespace {

// speech [1|0]: speaking aloud on or off; alone, switches it.
void SpeakAloud(const CommandArgs& args) {
    const std::string& how = args[1];
    if (!how.empty() && how != "0" && how != "1") {
        LogLine(" -> Speak aloud: '" + how + "' is neither 1 nor 0.");
        return;
    }
    std::string& setting = Setting(SpeechSetting::Speech);
    // Without an argument, any stored value other than "1" counts as off and becomes on.
    const bool on = how.empty() ? setting != "1" : how == "1";
    setting = on ? "1" : "0";
    if (speech) {
        if (on) {
            speech->Retry();
        } else {
            speech->Silence();
        }
    }
    LogLine(on ? " -> Speak aloud: on." : " -> Speak aloud: off.");
}

constexpr CommandSpec kCommands[] = {
    {"speech", SpeakAloud, 1, "[1|0]"},
};

}  // namespace

CommandTable SpeechCommandTable() { return kCommands; }
