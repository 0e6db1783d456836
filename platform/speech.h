// Speaking text aloud through the system's speech synthesizer. On Linux: libespeak-ng,
// played by espeak-ng's own audio output through the desktop's sound server (PulseAudio, or
// PipeWire's PulseAudio service); on Windows: SAPI (ISpVoice). The engine works on a thread
// of its own: no call waits for the synthesizer or the sound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What the engine reports, on its own thread (a silent engine: within the call that caused
// it). None of them may call back into the engine.
struct SpeechCallbacks {
    // The utterance `id` has ended: spoken to its end, stopped, or replaced by a later
    // Speak. Once for every Speak.
    std::function<void(uint32_t id)> done;
    // SetVoice's name is no voice the engine has; the slot keeps the voice it had.
    std::function<void(int slot, const std::string& name)> voiceRefused;
    // The engine cannot speak here (no voice data, no sound server, no voice installed):
    // once, with the reason; from then on every Speak ends at once, silently.
    std::function<void(const std::string& reason)> unavailable;
};

class SpeechEngine {
public:
    static constexpr int kSlots = 2;
    // Bounds on what one Speak carries; more is cut off.
    static constexpr size_t kMaxPhrases = 64;
    static constexpr size_t kMaxTextBytes = 4096;

    virtual ~SpeechEngine() = default;  // Close

    // From the next Speak on, `slot` (0 .. kSlots-1) speaks with the voice `name`: on Linux
    // an espeak-ng voice name with an optional variant ("en", "en-us", "en+f3", "ja"); on
    // Windows the name of an installed voice, or such an espeak-ng name (its language is not
    // looked at; a variant beginning with f or m asks for a female or male voice). An unknown
    // name is refused through voiceRefused and the slot keeps its voice. Returns at once.
    virtual void SetVoice(int slot, const std::string& name) = 0;
    // Starts speaking `phrases` (UTF-8; a short pause between two) in slot's voice at
    // `wordsPerMinute` (bounded to 80 .. 450), in place of what it speaks now, which ends
    // first (done). Returns at once; done(id) follows once, when this one ends.
    virtual void Speak(uint32_t id, int slot, int wordsPerMinute, const std::vector<std::string>& phrases) = 0;
    // Silences what it speaks now (done follows) and drops what it was given and has not
    // started. Returns at once; the sound ends within a few milliseconds.
    virtual void Stop() = 0;
    // Stops, releases the engine's thread from any wait and ends it: when Close returns no
    // callback runs any more. Waits for the thread at most SpeechThread::kCloseWait
    // (platform/speech_thread.h); one that a call into the system holds longer is left
    // behind. Any thread but the engine's own. A second Close does nothing.
    virtual void Close() = 0;
};

// What opens speech engines: the service table's `speech` (platform/services.h).
class SpeechEngineFactory {
public:
    virtual ~SpeechEngineFactory() = default;
    virtual std::unique_ptr<SpeechEngine> Open(SpeechCallbacks callbacks) = 0;  // as OpenSpeechEngine
};

constexpr int kMinSpeechRate = 80;
constexpr int kMaxSpeechRate = 450;

// An engine of the table's factory; the system's by default. Never null: where it cannot
// speak it reports unavailable.
std::unique_ptr<SpeechEngine> OpenSpeechEngine(SpeechCallbacks callbacks);
// An engine that speaks nothing: every voice name is taken, every Speak is done at once.
std::unique_ptr<SpeechEngine> CreateSilentSpeechEngine(SpeechCallbacks callbacks);

}  // namespace platform
