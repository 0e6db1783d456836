// Small POSIX building blocks of the platform layer: a close-on-exec pipe used to wake a
// thread that waits in poll(), and a line reader on a file descriptor.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/deadline.h"

namespace platform {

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

// Reads a descriptor on a helper thread and hands over its lines as LineSplitter cuts
// them. At end of input (or a read error) onEnd is called once and the thread ends. Stop
// wakes the thread and joins it at once, whether or not input is pending.
class LineReader {
public:
    ~LineReader() { Stop(); }
    bool Start(int fd, std::function<void(std::string)> onLine, std::function<void()> onEnd);
    void Stop();

private:
    void Loop(int fd, std::function<void(std::string)> onLine, std::function<void()> onEnd);
    WakePipe wake_;
    std::thread thread_;
};

}  // namespace platform
