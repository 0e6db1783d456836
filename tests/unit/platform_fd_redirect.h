// Test helper: puts the read or write end of a fresh pipe in place of a standard
// descriptor for the lifetime of the object, and restores the original afterwards.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

class RedirectedFd {
public:
    // For STDIN_FILENO the test writes into the pipe; otherwise it reads what was written.
    explicit RedirectedFd(int target) : target_(target) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        saved_ = dup(target);
        bool input = target == STDIN_FILENO;
        dup2(input ? fds[0] : fds[1], target);
        close(input ? fds[0] : fds[1]);
        end_ = input ? fds[1] : fds[0];
    }
    ~RedirectedFd() {
        Restore();
        if (end_ >= 0) close(end_);
    }
    void Restore() {
        if (saved_ < 0) return;
        dup2(saved_, target_);
        close(saved_);
        saved_ = -1;
    }
    void Write(const std::string& bytes) {
        if (write(end_, bytes.data(), bytes.size()) < 0) return;
    }
    void CloseTestEnd() {
        close(end_);
        end_ = -1;
    }
    // Everything readable now (after Restore, everything that was written).
    std::string ReadAvailable() {
        std::string out;
        char buffer[4096];
        pollfd p{end_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(end_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int target_;
    int saved_ = -1;
    int end_ = -1;
};
