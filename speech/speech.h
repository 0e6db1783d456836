// Speaking aloud what the characters say: each character's part of a say script is spoken
// as its balloon shows it, in that character's voice, the two one after the other as their
// balloons are; a new script or break stops it at once. The engine (platform/speech.h) is
// opened when there is first something to say with speech on, and works on its own thread:
// nothing here waits for it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/say_observer.h"

namespace platform { class SpeechEngine; }

struct SpeechSettings {
    bool on = false;
    std::string voice[2];  // engine voice names per character
    int32_t wordsPerMinute = 175;
};

class Speech : public SayObserver {
public:
    // settings: read each time something is to be said (main thread). post: runs a function
    // on the main thread later; what the engine reports comes through it.
    Speech(std::function<SpeechSettings()> settings, std::function<void(std::function<void()>)> post);
    ~Speech() override;  // Close

    void OnScriptStarted(int character, const std::string& script) override;
    void OnScriptShown(int, const std::string&) override {}
    void OnScriptStopped(int character) override;

    // Silences both characters and forgets what waits to be said (speech switched off).
    void Silence();
    // Speech switched on again: an engine that could not speak is opened anew next time.
    void Retry();
    // Ends the engine; from here on nothing is said (shutdown).
    void Close();

    bool Speaking() const { return current_.has_value(); }
    // The character whose part waits for the other's to end, if any.
    std::optional<int> Waiting() const;

private:
    struct Part {
        int character;
        std::vector<std::string> phrases;
    };
    struct Current {
        uint32_t id;
        int character;
    };
    // A voice given to the engine, which may still refuse it.
    struct GivenVoice {
        std::string name;
        std::string before;  // the voice the slot had when it was given
    };
    static constexpr size_t kMaxGivenVoices = 8;
    bool EnsureEngine();
    void StartNext();
    void Done(uint32_t id);
    void VoiceRefused(int character, const std::string& name);
    void Unavailable(const std::string& reason);
    int32_t BoundedRate(int32_t wordsPerMinute);

    const std::function<SpeechSettings()> settings_;
    const std::function<void(std::function<void()>)> post_;
    std::shared_ptr<Speech*> self_;  // what the posted reports reach; null once closed
    std::unique_ptr<platform::SpeechEngine> engine_;
    bool unavailable_ = false;
    bool closed_ = false;
    std::deque<Part> waiting_;  // at most one part per character
    std::optional<Current> current_;
    uint32_t lastId_ = 0;
    std::optional<std::string> sentVoice_[2];  // the name last given to the engine
    std::string voice_[2];                     // the voice each speaks with (empty: default)
    std::deque<GivenVoice> givenVoices_[2];    // not refused (yet), oldest first
    int32_t toldRate_ = 0;                     // the out-of-bounds rate last logged
};

// The program's speech (set by start-up while it runs).
extern Speech* speech;
