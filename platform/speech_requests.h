// What a speech engine and its thread share: the callbacks, silenced once Close has
// returned, and the requests waiting for the thread (the utterance to speak next, the ids it
// replaced, each slot's wanted voice, stop and closing). The engine's calls put requests
// here and wake the thread; the thread takes them under `mutex`. Engine and thread both hold
// it by shared ownership, so a thread that Close leaves behind (platform/speech_thread.h)
// touches nothing freed. `Text` is what the engine makes of one Speak's phrases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech.h"
#include "platform/speech_thread.h"

namespace platform {

template <typename Text>
class SpeechRequests {
public:
    struct Request {
        uint32_t id;
        int slot;
        int rate;
        Text text;
    };

    explicit SpeechRequests(SpeechCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
    virtual ~SpeechRequests() = default;
    SpeechRequests(const SpeechRequests&) = delete;
    SpeechRequests& operator=(const SpeechRequests&) = delete;

    // The engine's calls (platform/speech.h).
    void SetVoice(int slot, const std::string& name) {
        if (slot < 0 || slot >= SpeechEngine::kSlots) return;
        std::lock_guard<std::mutex> lock(mutex);
        voiceWanted[slot] = name;
        voiceChanged[slot] = true;
        Wake();
    }
    void Speak(uint32_t id, int slot, int wordsPerMinute, Text text) {
        Request request{id, std::clamp(slot, 0, SpeechEngine::kSlots - 1),
                        std::clamp(wordsPerMinute, kMinSpeechRate, kMaxSpeechRate), std::move(text)};
        std::lock_guard<std::mutex> lock(mutex);
        if (closing) return;
        if (pending) dropped.push_back(pending->id);
        pending = std::move(request);
        Wake();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending) dropped.push_back(pending->id);
        pending.reset();
        stop = true;
        Wake();
    }
    // Tells the thread to end, waits for it within SpeechThread's bound and silences the
    // callbacks, whether it ended or was left behind.
    void Close(SpeechThread& thread) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            Wake();
        }
        thread.Finish();
        std::lock_guard<std::mutex> lock(callbackMutex_);
        silenced_ = true;
    }

    // The thread's side: a callback, unless Close has returned.
    template <typename Call>
    void Tell(Call call) {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (!silenced_) call(callbacks_);
    }
    void Done(uint32_t id) {
        Tell([id](const SpeechCallbacks& c) {
            if (c.done) c.done(id);
        });
    }

    std::mutex mutex;  // guards what follows
    bool closing = false;
    bool stop = false;
    std::optional<Request> pending;
    std::vector<uint32_t> dropped;  // given and replaced before they started; told by the thread
    std::string voiceWanted[SpeechEngine::kSlots];
    bool voiceChanged[SpeechEngine::kSlots] = {};

protected:
    // Wakes the engine's thread: something above has changed. Called with `mutex` held.
    virtual void Wake() = 0;

private:
    const SpeechCallbacks callbacks_;
    std::mutex callbackMutex_;  // held while a callback runs
    bool silenced_ = false;     // guarded by callbackMutex_: Close has returned
};

}  // namespace platform
