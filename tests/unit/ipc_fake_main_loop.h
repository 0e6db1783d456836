// Plays the main thread's 50 ms tick for the hand-off: calls RunPendingCommand in a loop
// on a thread of its own, with a command runner given by the test.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "ipc/command_handoff.h"

class FakeMainLoop {
public:
    explicit FakeMainLoop(HandoffRunner runner, int tickMs = 2) {
        SetHandoffRunner(std::move(runner));
        thread_ = std::thread([this, tickMs] {
            while (!stop_) {
                RunPendingCommand();
                std::this_thread::sleep_for(std::chrono::milliseconds(tickMs));  // the tick's pace
            }
        });
    }
    ~FakeMainLoop() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Puts the process-wide hand-off back as the program has it.
class HandoffReset {
public:
    ~HandoffReset() {
        SetHandoffRunner(nullptr);
        ReopenCommandHandoff();
    }
};
