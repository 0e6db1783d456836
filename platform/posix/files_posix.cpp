// The file calls on Linux: flock(2) on a temporary file marks it as being written; fsync(2)
// makes written bytes durable, and a rename is followed by an fsync of its folder.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/system_services.h"

namespace platform {

namespace {

int Descriptor(FileHandle file) { return static_cast<int>(file); }

// How long a write into a pipe or device may wait for room.
constexpr int kWriteWaitMs = 5000;

// Creates `path` exclusively and locks it. A cleaner that took the lock between the two
// steps has removed the name: then the file is created again, once.
int CreateLocked(const char* path, int mode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode < 0 ? 0666 : static_cast<mode_t>(mode));
        if (fd < 0) return -1;
        struct stat st {};
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        close(fd);
    }
    return -1;
}

}  // namespace

FileHandle system_calls::OpenForWriting(const char* path, OpenMode mode, int permissions) {
    int fd = -1;
    switch (mode) {
        case OpenMode::CreateNew:
            fd = CreateLocked(path, permissions);
            break;
        case OpenMode::Append:
            fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, permissions < 0 ? 0666 : permissions);
            break;
        case OpenMode::Truncate:
            fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions < 0 ? 0666 : permissions);
            break;
        case OpenMode::Existing:
            // Non-blocking: a FIFO without a reader fails (ENXIO) instead of holding the
            // caller; Write then waits for room with a bound.
            fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            break;
    }
    if (fd < 0) return kNoFile;
    // Exactly these permissions, whatever the umask.
    if (permissions >= 0 && fchmod(fd, static_cast<mode_t>(permissions)) != 0) {
        close(fd);
        if (mode == OpenMode::CreateNew) unlink(path);
        return kNoFile;
    }
    return fd;
}

namespace {

// Blocks SIGPIPE on this thread while it lives: a pipe whose reader went away fails the
// write (EPIPE) instead of ending the program; the signal that write raised is discarded.
class QuietBrokenPipe {
public:
    QuietBrokenPipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~QuietBrokenPipe() {
        if (broken && !wasPending_) {
            timespec zero{};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    bool broken = false;

private:
    sigset_t pipe_, old_;
    bool wasPending_ = false;
};

}  // namespace

bool system_calls::WriteFile(FileHandle file, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    size_t done = 0;
    QuietBrokenPipe quiet;
    while (done < size) {
        ssize_t n = write(Descriptor(file), at + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A pipe or device opened Existing: wait for room, a few seconds at most.
            pollfd ready{Descriptor(file), POLLOUT, 0};
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && poll(&ready, 1, kWriteWaitMs) > 0) continue;
            quiet.broken = errno == EPIPE;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool system_calls::FlushFile(FileHandle file) { return fsync(Descriptor(file)) == 0; }

bool system_calls::CloseFile(FileHandle file) { return close(Descriptor(file)) == 0; }

namespace {

void SyncDirectoryOf(const char* path) {
    std::string text(path);
    size_t slash = text.rfind('/');
    std::string directory = slash == std::string::npos ? "." : text.substr(0, slash + 1);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool system_calls::RenameFile(const char* from, const char* to) {
    // The file it replaces keeps its owner, as when it is rewritten in place. That takes
    // the privilege to give files away; without it the file belongs to its writer.
    struct stat old {};
    struct stat fresh {};
    if (stat(to, &old) == 0 && S_ISREG(old.st_mode) && lstat(from, &fresh) == 0 &&
        (old.st_uid != fresh.st_uid || old.st_gid != fresh.st_gid) && chown(from, old.st_uid, old.st_gid) != 0) {
        // left to the writer
    }
    if (rename(from, to) != 0) return false;
    SyncDirectoryOf(to);
    return true;
}

bool system_calls::RemoveFile(const char* path) { return unlink(path) == 0; }

FileStatus system_calls::FileStatusOf(const char* path) {
    FileStatus status;
    struct stat st {};
    if (stat(path, &st) != 0) {
        if (errno == EOVERFLOW) status.type = FileType::Other;  // there, but too large to tell of
        return status;
    }
    status.type = S_ISREG(st.st_mode) ? FileType::Regular : S_ISDIR(st.st_mode) ? FileType::Directory : FileType::Other;
    status.permissions = static_cast<int>(st.st_mode & 07777);
    if (status.type == FileType::Regular) status.size = static_cast<uint64_t>(st.st_size);
    return status;
}

FileHandle system_calls::OpenForReading(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
}

long system_calls::ReadFile(FileHandle file, void* buffer, size_t size, uint64_t offset) {
    for (;;) {
        const ssize_t n = pread(Descriptor(file), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

bool RemoveUnheldFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held {};
    struct stat named {};
    // Removed only while it is still the file that was locked (not renamed into place).
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        removed = unlink(path.c_str()) == 0;
    }
    close(fd);
    return removed;
}

}  // namespace platform
