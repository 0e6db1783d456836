// The thread of a speech engine and Close's bounded wait for it. A call into the system's
// synthesizer or sound server can hang; Close then leaves the thread behind, running on by
// itself, so everything it works on must be its own: the body holds it by shared ownership,
// never through the engine object, which is gone once Close has returned.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class SpeechThread {
public:
    // How long an engine's Close waits for its thread.
    static constexpr std::chrono::milliseconds kCloseWait{2000};

    // Runs `body` on a thread of its own; what `body` holds is released when it returns.
    explicit SpeechThread(std::function<void()> body);
    ~SpeechThread();  // Finish
    SpeechThread(const SpeechThread&) = delete;
    SpeechThread& operator=(const SpeechThread&) = delete;

    // Waits at most `bound` for the body to return (it must have been told to end) and
    // joins the thread. Past the bound the thread is left behind, with one line on standard
    // error. True when the thread has ended, false when it was left behind; a second call
    // returns the first one's answer at once. Any thread but its own.
    bool Finish(std::chrono::milliseconds bound = kCloseWait);

private:
    struct Ending;
    const std::shared_ptr<Ending> ending_;
    std::mutex finishMutex_;
    bool finished_ = false;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace platform
