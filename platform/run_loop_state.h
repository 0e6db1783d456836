// What a display's run loop shares with other threads, for the backends whose loop is the
// system's: whether the loop is running, whether and with what code it was asked to end,
// and the Send calls from other threads that wait for the main thread's answer (they return
// 0 once the loop has ended, so no sender waits on a loop that is gone).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class RunLoopState {
public:
    // A Send from another thread, answered on the main thread.
    struct Call {
        bool done = false;
        intptr_t result = 0;
    };

    // Run, before entering the loop: false when Quit came first (the loop is not entered
    // and Run returns QuitCode()).
    bool Open() {
        std::lock_guard<std::mutex> guard(lock_);
        if (quitRequested_) return false;
        open_ = true;
        return true;
    }

    // Run, after the loop: no Quit is taken any more, waiting senders return 0. Returns
    // the quit code.
    int Close() {
        int code;
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = false;
            quitRequested_ = true;
            code = quitCode_;
        }
        changed_.notify_all();
        return code;
    }

    // Quit: records the code; true when the running loop must now be told to end (false
    // when asked before, or when the loop has not started: Run then returns at once).
    bool RequestQuit(int code) {
        std::lock_guard<std::mutex> guard(lock_);
        if (quitRequested_) return false;
        quitCode_ = code;
        quitRequested_ = true;
        return open_;
    }

    bool QuitRequested() const { return quitRequested_.load(); }
    int QuitCode() {
        std::lock_guard<std::mutex> guard(lock_);
        return quitCode_;
    }

    // Send from another thread: post hands the call to the main thread (false: it could
    // not); waits until it is answered or the loop ends (0 then, and 0 when it is not open).
    intptr_t SendAndWait(const std::function<bool(std::shared_ptr<Call>)>& post) {
        auto call = std::make_shared<Call>();
        std::unique_lock<std::mutex> guard(lock_);
        if (!open_ || !post(call)) return 0;
        changed_.wait(guard, [&] { return call->done || !open_; });
        return call->done ? call->result : 0;
    }

    // Main thread: answers a sent call with deliver() unless the loop has ended meanwhile.
    void Answer(Call& call, const std::function<intptr_t()>& deliver) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!open_) return;
        }
        intptr_t result = deliver();
        {
            std::lock_guard<std::mutex> guard(lock_);
            call.done = true;
            call.result = result;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    std::atomic<bool> quitRequested_{false};
    int quitCode_ = 0;
};

}  // namespace platform
