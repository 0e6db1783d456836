// Test helper: puts the read or write end of a fresh pipe in place of a standard
// descriptor for the lifetime of the object, and restores the original afterwards. On
// Windows through the C runtime, which hands the pipe to the system's standard handle too.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <string>

class RedirectedFd {
public:
    // For STDIN_FILENO the test writes into the pipe; otherwise it reads what was written.
    explicit RedirectedFd(int target) : target_(target) {
        int fds[2];
#ifdef _WIN32
        if (_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) return;
#else
        if (pipe2(fds, O_CLOEXEC) != 0) return;
#endif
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
        if (write(end_, bytes.data(), static_cast<unsigned>(bytes.size())) < 0) return;
    }
    void CloseTestEnd() {
        close(end_);
        end_ = -1;
    }
    // Everything readable now (after Restore, everything that was written). On Windows
    // only after Restore: it reads to the end of the pipe.
    std::string ReadAvailable() {
        std::string out;
        char buffer[4096];
#ifdef _WIN32
        for (int n; (n = read(end_, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
#else
        pollfd p{end_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(end_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
#endif
        return out;
    }

private:
    int target_;
    int saved_ = -1;
    int end_ = -1;
};
