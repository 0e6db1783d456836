/*
 * Passes scripts between threads under one mutex, released before wake, run or logging is called.
 * Push wakes only on the turn from empty, so each Run must take everything waiting.
 */
#include "net/leader_queue.h"

#include <utility>

#include "base/log.h"

// At least 1, because Push on a full queue calls pop_front, which needs an element.
LeaderQueue::LeaderQueue(size_t capacity, std::function<void()> wake)
    : capacity_(capacity > 0 ? capacity : 1), wake_(std::move(wake)) {}

void LeaderQueue::Push(std::string script, std::string leader) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(guard_);
        if (shutdown_) return;
        // Read before the drop below: at capacity 1 that empties the queue although its wake was
        // already sent.
        wasEmpty = waiting_.empty();
        if (waiting_.size() >= capacity_) {
            waiting_.pop_front();
            ++dropped_;
        }
        waiting_.push_back(Entry{std::move(script), std::move(leader)});
    }
    if (wasEmpty && wake_) wake_();
}

void LeaderQueue::Run(const Runner& run) {
    std::deque<Entry> taken;
    size_t dropped;
    {
        std::lock_guard<std::mutex> lock(guard_);
        // Emptying the queue here lets run call Push without deadlocking, and makes that Push wake
        // again.
        taken.swap(waiting_);
        dropped = dropped_;
        dropped_ = 0;
    }
    if (dropped > 0) LogLine("Dropped " + std::to_string(dropped) + " waiting SSTP scripts (too many at once).");
    for (const Entry& e : taken) run(e.script, e.leader);
}

void LeaderQueue::Shutdown() {
    size_t count;
    {
        std::lock_guard<std::mutex> lock(guard_);
        shutdown_ = true;
        // Includes drops no Run has logged yet: 3 waiting and 2 dropped give 5.
        count = waiting_.size() + dropped_;
        waiting_.clear();
        dropped_ = 0;
    }
    if (count > 0) LogLine("Dropped " + std::to_string(count) + " SSTP scripts not spoken before shutdown.");
}

void LeaderQueue::Reopen() {
    std::lock_guard<std::mutex> lock(guard_);
    shutdown_ = false;
}

size_t LeaderQueue::Waiting() {
    std::lock_guard<std::mutex> lock(guard_);
    return waiting_.size();
}
