// Scripts on their way from a server thread to the main thread, where each is spoken with
// SayFromLeader in the order it arrived. The queue is bounded: when it is full the oldest
// waiting script is dropped, so that a flood of requests cannot grow memory or leave the
// characters far behind. Shutdown drops what still waits, and every later arrival.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class LeaderQueue {
public:
    struct Entry {
        std::string script;
        std::string leader;
    };
    using Runner = std::function<void(const std::string& script, const std::string& leader)>;

    // wake is called on the pushing thread, outside the lock, whenever the queue turns
    // from empty to not empty; it must make the main thread call Run soon.
    LeaderQueue(size_t capacity, std::function<void()> wake);

    // Any thread: queues a script, dropping the oldest waiting one when full.
    void Push(std::string script, std::string leader);
    // Main thread: hands every waiting script to run, oldest first, and logs one line
    // when scripts were dropped since the last run. Scripts pushed while it runs wait for
    // the next call (which their wake asks for).
    void Run(const Runner& run);
    // Main thread: drops what waits (logging how many, when any) and everything pushed
    // from now on. Reopen undoes it.
    void Shutdown();
    void Reopen();
    size_t Waiting();

private:
    const size_t capacity_;
    std::function<void()> wake_;
    std::mutex guard_;
    std::deque<Entry> waiting_;
    size_t dropped_ = 0;  // since the last Run, because the queue was full
    bool shutdown_ = false;
};
