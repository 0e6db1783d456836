#include "platform/posix/posix_util.h"

#include "platform/line_splitter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

bool WakePipe::Open() {
    Close();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readFd = fds[0];
    writeFd = fds[1];
    return true;
}

void WakePipe::Wake() {
    if (writeFd < 0) return;
    char byte = 1;
    ssize_t ignored = write(writeFd, &byte, 1);  // a full pipe is awake already
    (void)ignored;
}

void WakePipe::Close() {
    if (readFd >= 0) close(readFd);
    if (writeFd >= 0) close(writeFd);
    readFd = writeFd = -1;
}

bool LineReader::Start(int fd, std::function<void(std::string)> onLine, std::function<void()> onEnd) {
    Stop();
    if (!wake_.Open()) {
        std::fprintf(stderr, "tavik: cannot read input: %s\n", std::strerror(errno));
        return false;
    }
    thread_ = std::thread(&LineReader::Loop, this, fd, std::move(onLine), std::move(onEnd));
    return true;
}

void LineReader::Stop() {
    if (!thread_.joinable()) return;
    wake_.Wake();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Stopped from its own callback: the loop sees the wake and ends; the pipe stays
        // open for it (closing it could let the number be reused under the loop).
        thread_.detach();
        wake_.readFd = wake_.writeFd = -1;
        return;
    }
    thread_.join();
    wake_.Close();
}

void LineReader::Loop(int fd, std::function<void(std::string)> onLine, std::function<void()> onEnd) {
    LineSplitter lines(std::move(onLine));
    char buffer[4096];
    int wakeFd = wake_.readFd;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) return;  // stopped: no end-of-input report
        if (fds[0].revents & POLLNVAL) break;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno != EIO) std::fprintf(stderr, "tavik: reading input failed: %s\n", std::strerror(errno));
            break;  // also EIO: a terminal that this background process may not read
        }
        if (n == 0) break;
        lines.Feed(buffer, static_cast<size_t>(n));
    }
    lines.Finish();
    onEnd();
}

}  // namespace platform
