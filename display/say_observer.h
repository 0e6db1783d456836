// What others learn of say playback: when a character's part of a script starts to show,
// when the script has been shown in full, and when it was cut off (a new script or break).
// `script` is the whole script as the player holds it (code page 932, escapes and all;
// speech/script_text.h picks out each character's part).
#pragma once

#include <string>

class SayObserver {
public:
    virtual ~SayObserver() = default;
    // The first character of `character`'s part of the script is drawn (main thread). A
    // character who shows nothing of a script is not started.
    virtual void OnScriptStarted(int character, const std::string& script) = 0;
    // The script has been played to its end; for each started character in the order they
    // started.
    virtual void OnScriptShown(int character, const std::string& script) = 0;
    // A new script (or break) replaced the one `character` had started, shown in full or not.
    virtual void OnScriptStopped(int character) = 0;
};

// The characters' names, as the default texture set draws them.
inline const char* CharacterName(int character) { return character == 1 ? "Kit" : "Tavi"; }
