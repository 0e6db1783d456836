/*
 * Plays a script out of a fixed buffer, turning text into balloon characters and bracketed escapes
 * into calls on targets_. Say loads the buffer; repeated Step calls then move playPos_ towards
 * Length, and the step that reaches it arms the auto-hide and reports the end. Escapes set
 * speaker_ and waitMs_, which steer what follows, with speaker_ -1 meaning both characters.
 * started_ records who has shown text, so end and stop notices concern those characters alone.
 */
#include "display/say_player.h"

#include <algorithm>
#include <cstring>

#include "base/lists.h"
#include "base/text.h"
#include "display/form_manager.h"

// Say leaves at least one NUL at the end of the buffer, so the scan stays inside it; a NUL within
// the text ends the script there.
uint32_t SayPlayer::Length() const { return static_cast<uint32_t>(std::strlen(sayBuffer_)); }

void SayPlayer::AddObserver(SayObserver* observer) {
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void SayPlayer::RemoveObserver(SayObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Runs for each drawn character but notifies once per script, since only Say clears started_.
// Slots fill by first appearance: if character 1 speaks first, started_ becomes {1, -1}, then {1,
// 0}.
void SayPlayer::Started(int character) {
    if (started_[0] == character || started_[1] == character) return;
    started_[started_[0] == -1 ? 0 : 1] = character;
    const std::string script(sayBuffer_);
    for (SayObserver* observer : observers_) observer->OnScriptStarted(character, script);
}

void SayPlayer::Finished() {
    const std::string script(sayBuffer_);
    for (int character : started_)
        if (character != -1)
            for (SayObserver* observer : observers_) observer->OnScriptShown(character, script);
}

// An empty text acts as a break: stops are reported, the balloons are hidden and cleared, and Step
// then finds nothing to play.
void SayPlayer::Say(const std::string& text) {
    for (int& character : started_) {
        if (character != -1)
            for (SayObserver* observer : observers_) observer->OnScriptStopped(character);
        character = -1;
    }
    // Otherwise the previous script's deadline could hide the new balloons in mid-play.
    autoHideDeadline_ = kNoDeadline;
    std::memset(sayBuffer_, 0, sizeof sayBuffer_);
    std::memcpy(sayBuffer_, text.data(), std::min(text.size(), kSayBufferSize - 1));
    playPos_ = 0;
    waitMs_ = 0;
    for (int i = 0; i < 2; ++i) {
        targets_.Hide(i);
        targets_.ClearText(i);
    }
    speaker_ = 0;
}

void SayPlayer::HideScriptorForms() {
    targets_.Hide(0);
    targets_.Hide(1);
}

void SayPlayer::CheckAutoHide() {
    if (autoHideDeadline_ != kNoDeadline && DeadlinePassed(targets_.Now(), autoHideDeadline_)) HideScriptorForms();
}

void SayPlayer::ArmAutoHide() {
    autoHideDeadline_ = static_cast<uint32_t>(targets_.AutoHideMs()) + targets_.Now();
}

// With "Hi<w,100>!" two steps draw H and i, the third reads the wait and already takes 50 off it,
// the fourth brings it to 0, and the fifth draws the exclamation mark and finishes.
void SayPlayer::Step() {
    const uint32_t len = Length();
    if (playPos_ >= len) return;
    for (;;) {
        if (waitMs_ > 0) {
            waitMs_ = std::max(waitMs_ - 50, 0);
            return;
        }
        const unsigned char c = static_cast<unsigned char>(sayBuffer_[playPos_]);
        if (c != '<') {
            // A lead byte at the very end takes the terminating NUL as its pair.
            const uint32_t size = IsDbcsLeadByte(c) ? 2 : 1;
            PlayCharacter(std::string(sayBuffer_ + playPos_, size));
            playPos_ += size;
            if (playPos_ >= len) {
                ArmAutoHide();
                Finished();
            }
            return;
        }
        const char* body = sayBuffer_ + playPos_ + 1;
        const char* close = std::strchr(body, '>');
        // Without a '>' the body runs to the end and the position passes the NUL.
        const char* end = close ? close : sayBuffer_ + len;
        playPos_ = static_cast<uint32_t>(end - sayBuffer_) + 1;
        RunEscape(std::string(body, end));
        // A script ending in an escape finishes here at once, so a wait in last place delays
        // nothing.
        if (playPos_ >= len) {
            ArmAutoHide();
            Finished();
            return;
        }
    }
}

void SayPlayer::PlayCharacter(const std::string& ch) {
    for (int i = 0; i < 2; ++i) {
        if (speaker_ != -1 && speaker_ != i) continue;
        Started(i);
        targets_.DrawBalloonChar(i, ch);
        targets_.ShowNoActivate(kTextureKind, i);
        targets_.ShowNoActivate(kScriptorKind, i);
    }
}

void SayPlayer::RunEscape(const std::string& body) {
    TextList fields;
    SplitTokens(fields, body, ',', true);
    const std::string name = fields.GetString(0);
    const std::string arg = fields.GetString(1);
    if (name == "n") {
        for (int i = 0; i < 2; ++i)
            if (speaker_ == -1 || speaker_ == i) targets_.NewLine(i);
    } else if (name == "w") {
        waitMs_ = Atoi(arg);
    } else if (name == "t") {
        ChangeTexture(kTextureKind, arg);
    } else if (name == "b") {
        ChangeTexture(kScriptorKind, arg);
    } else if (name == "e") {
        if (speaker_ == -1) {
            for (int i = 0; i < 2; ++i) {
                const int32_t id = targets_.LookupAlias(kEmotionKind, i, arg);
                if (id > 0) ShowEmotion(i, id, arg);
            }
        } else {
            const int32_t id = targets_.LookupAlias(kEmotionKind, speaker_, arg);
            if (id != 0) ShowEmotion(speaker_, id, arg);
        }
    } else if (name == "c") {
        speaker_ = Atoi(arg);
        // Keeps speaker_ usable as a character index or -1: an argument of 5 selects character 0.
        if (speaker_ < -1 || speaker_ > 1) speaker_ = 0;
    } else if (name == "clear") {
        for (int i = 0; i < 2; ++i) {
            if (speaker_ != -1 && speaker_ != i) continue;
            targets_.ClearText(i);
            targets_.Repaint(i);
        }
    }
}

void SayPlayer::ChangeTexture(int kind, const std::string& alias) {
    // Unlike an emotion, a texture change does nothing while both characters are selected.
    if (speaker_ == -1) return;
    const int32_t id = targets_.LookupAlias(kind, speaker_, alias);
    if (id <= 0) return;
    targets_.SetCurrentAlias(kind, speaker_, alias);
    targets_.SetTexture(kind, speaker_, id);
    targets_.ShowNoActivate(kind, speaker_);
    targets_.PostToHooks(kind, speaker_, kTextureChangedMessage, 0, 0);
}

void SayPlayer::ShowEmotion(int character, int32_t id, const std::string& alias) {
    const platform::Point at = targets_.TexturePosition(character);
    const std::string texture = std::to_string(targets_.CurrentTexture(kTextureKind, character));
    // With body texture 12 the keys are "212x" and "212y"; a body at (100, 200) with offsets 10
    // and -20 puts the emotion at (110, 180). Moving before showing keeps it from appearing at its
    // old place first.
    const int32_t dx = targets_.Offset("2" + texture + "x");
    const int32_t dy = targets_.Offset("2" + texture + "y");
    targets_.MoveEmotion(character, at.x + dx, at.y + dy);
    targets_.SetCurrentAlias(kEmotionKind, character, alias);
    targets_.SetTexture(kEmotionKind, character, id);
    targets_.ShowNoActivate(kEmotionKind, character);
    targets_.StartHideTimer(character, kEmotionShowMs);
    targets_.PostToHooks(kEmotionKind, character, kTextureChangedMessage, 0, 0);
}
