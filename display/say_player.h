// The say-script player: the script buffer, its escapes and the step machine driven by
// the 50 ms tick, with the balloons' auto-hide on the 1000 ms tick. It reaches the forms
// and tables only through SayTargets, so it runs the same with or without windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/say_observer.h"
#include "platform/display.h"
#include "support/clock.h"

// What the player drives. kind is a FormKind (texture 0, scriptor 1, emotion 2) and
// character 0 or 1; a form that does not exist ignores the call.
class SayTargets {
public:
    virtual ~SayTargets() = default;

    // Scriptor form of a character.
    virtual void DrawBalloonChar(int character, const std::string& s) = 0;
    virtual void NewLine(int character) = 0;
    virtual void ClearText(int character) = 0;
    virtual void Repaint(int character) = 0;
    virtual void Hide(int character) = 0;

    // Any form.
    virtual void ShowNoActivate(int kind, int character) = 0;
    virtual void SetTexture(int kind, int character, int id) = 0;
    virtual void SetCurrentAlias(int kind, int character, const std::string& alias) = 0;
    virtual void PostToHooks(int kind, int character, uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
    virtual int32_t CurrentTexture(int kind, int character) const = 0;

    // The texture form's screen position; the emotion form's move (placing it above every
    // other topmost window) and hide timer.
    virtual platform::Point TexturePosition(int character) const = 0;
    virtual void MoveEmotion(int character, int x, int y) = 0;
    virtual void StartHideTimer(int character, uint32_t ms) = 0;

    // Tables, clock and the auto-hide delay (sv_scriptorautohidetime).
    virtual int32_t LookupAlias(int kind, int character, const std::string& name) const = 0;
    virtual int32_t Offset(const std::string& key) const = 0;
    virtual uint32_t Now() const = 0;
    virtual int32_t AutoHideMs() const = 0;
};

// Message posted to a form's hook windows when playback changes its texture.
constexpr uint32_t kTextureChangedMessage = 0x8000;
constexpr uint32_t kEmotionShowMs = 2000;
constexpr size_t kSayBufferSize = 1024;

class SayPlayer {
public:
    explicit SayPlayer(SayTargets& targets) : targets_(targets) {}

    // Starts a script (cut to 1023 bytes), discarding what was playing; draws nothing.
    void Say(const std::string& text);
    // One 50 ms step: counts a wait down, or plays escapes up to and including one character.
    void Step();
    // 1000 ms tick: hides the balloons once the armed deadline has passed.
    void CheckAutoHide();
    void HideScriptorForms();

    // Observers are told in the order they were added; each is added once.
    void AddObserver(SayObserver* observer);
    void RemoveObserver(SayObserver* observer);

    bool Playing() const { return playPos_ < Length(); }
    int32_t Speaker() const { return speaker_; }
    int32_t WaitMs() const { return waitMs_; }
    uint32_t AutoHideDeadline() const { return autoHideDeadline_; }

private:
    uint32_t Length() const;
    void PlayCharacter(const std::string& ch);
    void RunEscape(const std::string& body);
    void ChangeTexture(int kind, const std::string& alias);
    void ShowEmotion(int character, int32_t id, const std::string& alias);
    void ArmAutoHide();
    void Started(int character);
    void Finished();

    std::vector<SayObserver*> observers_;
    int started_[2] = {-1, -1};  // the characters started by this script, in order; -1: none

    SayTargets& targets_;
    char sayBuffer_[kSayBufferSize] = {};
    uint32_t playPos_ = 0;
    int32_t waitMs_ = 0;
    int32_t speaker_ = 0;
    uint32_t autoHideDeadline_ = kNoDeadline;
};
