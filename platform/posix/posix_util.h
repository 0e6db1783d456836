// Small POSIX building blocks of the platform layer: a deadline for a series of waits, a
// close-on-exec pipe used to wake a thread that waits in poll(), and a line reader on a
// file descriptor.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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

// A pipe whose write end wakes a poll() on the read end. Both ends close-on-exec and
// non-blocking.
struct WakePipe {
    int readFd = -1;
    int writeFd = -1;
    bool Open();
    void Wake();
    void Close();
    ~WakePipe() { Close(); }
};

// Reads a descriptor on a helper thread and hands over its lines: without the LF, and with
// a CR before it removed. A last line without LF is handed over at end of input; of a line
// longer than kMaxLine bytes only the first kMaxLine are handed over, the rest is dropped. At end of input (or a
// read error) onEnd is called once and the thread ends. Stop wakes the thread and joins it
// at once, whether or not input is pending.
class LineReader {
public:
    static constexpr size_t kMaxLine = 1023;
    ~LineReader() { Stop(); }
    bool Start(int fd, std::function<void(std::string)> onLine, std::function<void()> onEnd);
    void Stop();

private:
    void Loop(int fd, std::function<void(std::string)> onLine, std::function<void()> onEnd);
    WakePipe wake_;
    std::thread thread_;
};

}  // namespace platform
