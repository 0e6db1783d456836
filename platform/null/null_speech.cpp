// The engine that speaks nothing: for a program that is not to make a sound, and for tests.
#include "platform/speech.h"

namespace platform {

namespace {

class SilentSpeechEngine : public SpeechEngine {
public:
    explicit SilentSpeechEngine(SpeechCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
    void SetVoice(int, const std::string&) override {}
    void Speak(uint32_t id, int, int, const std::vector<std::string>&) override {
        if (!closed_ && callbacks_.done) callbacks_.done(id);
    }
    void Stop() override {}
    void Close() override { closed_ = true; }

private:
    const SpeechCallbacks callbacks_;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<SpeechEngine> CreateSilentSpeechEngine(SpeechCallbacks callbacks) {
    return std::make_unique<SilentSpeechEngine>(std::move(callbacks));
}

}  // namespace platform
