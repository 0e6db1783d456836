/*
 * Runs a body on its own thread and bounds the wait for its end. The thread finishes by setting a
 * flag in a block both sides share; Finish waits on that flag, because std::thread::join takes no
 * time-out, then joins or detaches.
 */
#include "platform/speech_thread.h"

#include <condition_variable>
#include <cstdio>

namespace platform {

struct SpeechThread::Ending {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

SpeechThread::SpeechThread(std::function<void()> body) : ending_(std::make_shared<Ending>()) {
    thread_ = std::thread([ending = ending_, body = std::move(body)]() mutable {
        body();
        // Released before the flag is set, so what the body held is gone by the time Finish
        // returns true.
        body = nullptr;
        std::lock_guard<std::mutex> lock(ending->mutex);
        ending->ended = true;
        ending->changed.notify_all();
    });
}

SpeechThread::~SpeechThread() { Finish(); }

bool SpeechThread::Finish(std::chrono::milliseconds bound) {
    std::lock_guard<std::mutex> guard(finishMutex_);
    if (finished_) return ended_;
    finished_ = true;
    {
        std::unique_lock<std::mutex> lock(ending_->mutex);
        ended_ = ending_->changed.wait_for(lock, bound, [this] { return ending_->ended; });
    }
    if (ended_) {
        thread_.join();
        return true;
    }
    const int ms = static_cast<int>(bound.count());
    if (ms % 1000 == 0) {
        std::fprintf(stderr, "tavik: the speech synthesizer did not stop within %d s; left behind\n", ms / 1000);
    } else {
        std::fprintf(stderr, "tavik: the speech synthesizer did not stop within %d ms; left behind\n", ms);
    }
    // Destroying a std::thread that is still joinable would end the program through
    // std::terminate.
    thread_.detach();
    return false;
}

}  // namespace platform
