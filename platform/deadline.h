// A deadline for a series of waits, for the backends' bounded waits on every system.
#pragma once

#include <chrono>

namespace platform {

// Milliseconds left until deadline (never negative); -1 stays "no deadline".
class Deadline {
public:
    explicit Deadline(int timeoutMs)
        : forever_(timeoutMs < 0),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}
    int Remaining() const {
        if (forever_) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_ - std::chrono::steady_clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    // The next wait: at most `slice` milliseconds, and never past the deadline.
    int Slice(int slice) const {
        const int left = Remaining();
        return left < 0 || left > slice ? slice : left;
    }

private:
    bool forever_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace platform
