// Mailslots on Unix-domain datagram sockets: one socket file per name in mailslot/ of the
// runtime folder, and beside it, in mailslot.lock/, a lock file that the reader holds for
// as long as it lives. The lock tells a live name from a file left by a crashed process.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/mailslot.h"
#include "platform/system_services.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/runtime_folder.h"
#include "platform/system.h"

namespace platform {

namespace {

constexpr size_t kMaxNameLength = 255;
// How often a waiting writer looks whether the reader still exists.
constexpr int kAlivePollMs = 100;

uint64_t Fnv1a(const std::string& bytes, uint64_t hash, bool reversed) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        hash ^= static_cast<unsigned char>(reversed ? bytes[bytes.size() - 1 - i] : bytes[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The fixed-length file name of a name that cannot be used as it stands: '#' and 32 hex
// digits. Plain names never begin with '#', so the two kinds never meet.
std::string DigestFileName(const std::string& name) {
    char text[34];
    std::snprintf(text, sizeof text, "#%016llx%016llx",
                  static_cast<unsigned long long>(Fnv1a(name, 0xcbf29ce484222325ull, false)),
                  static_cast<unsigned long long>(Fnv1a(name, 0x84222325cbf29ce4ull, true)));
    return text;
}

constexpr size_t kSunPathSize = sizeof(sockaddr_un{}.sun_path);

struct Place {
    std::string socketFolder;  // ends with '/'
    std::string lockFolder;    // ends with '/'
    std::string file;          // the same file name in both folders

    std::string SocketPath() const { return socketFolder + file; }
    std::string LockPath() const { return lockFolder + file; }
};

// The two folders, made private when missing. False when the runtime folder cannot be used.
bool LocateFolders(Place& place) {
    const std::string runtime = RuntimeDirectory();
    if (runtime.empty()) return false;
    place.socketFolder = runtime + "mailslot/";
    place.lockFolder = runtime + "mailslot.lock/";
    return MakePrivateFolder(place.socketFolder) && MakePrivateFolder(place.lockFolder);
}

// Where the mailslot `name` lives. False when the runtime folder cannot be used.
bool Locate(const std::string& name, Place& place) {
    if (name.size() > kMaxNameLength || name.find('\0') != std::string::npos) return false;
    if (!LocateFolders(place)) return false;
    const bool plain = !name.empty() && name != "." && name != ".." && name[0] != '#' &&
                       name.find('/') == std::string::npos &&
                       place.socketFolder.size() + name.size() < kSunPathSize;
    place.file = plain ? name : DigestFileName(name);
    return true;
}

// A socket address for a file in a folder. When the full path is too long for sun_path,
// the folder is reached through an open descriptor in /proc/self/fd instead.
class Address {
public:
    Address() = default;
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;
    ~Address() {
        if (folderFd_ >= 0) close(folderFd_);
    }

    bool Set(const Place& place) {
        std::string path = place.SocketPath();
        if (path.size() >= kSunPathSize) {
            folderFd_ = open(place.socketFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folderFd_ < 0) return false;
            path = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + place.file;
            if (path.size() >= kSunPathSize) return false;
        }
        addr_.sun_family = AF_UNIX;
        std::memcpy(addr_.sun_path, path.c_str(), path.size() + 1);
        length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        return true;
    }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t Length() const { return length_; }

private:
    sockaddr_un addr_{};
    socklen_t length_ = 0;
    int folderFd_ = -1;
};

int NewSocket() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

// A datagram socket connected to the mailslot's socket file, or -1 when nobody reads it.
int ConnectTo(const Place& place) {
    Address address;
    if (!address.Set(place)) return -1;
    const int fd = NewSocket();
    if (fd < 0) return -1;
    int rc;
    do {
        rc = connect(fd, address.Get(), address.Length());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor that came with a message is kept only when it is what a return path is: a
// Unix-domain datagram socket.
bool IsReturnSocket(int fd) {
    int type = 0, domain = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) return false;
    length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

std::unique_ptr<MailslotWriter> ReturnPathWriter(int fd);

class PosixMailslotReader final : public MailslotReader {
public:
    PosixMailslotReader(Place place, int socketFd, int lockFd, int wakeRead, int wakeWrite, int returnFd)
        : place_(std::move(place)), socket_(socketFd), lock_(lockFd), wakeRead_(wakeRead), wakeWrite_(wakeWrite),
          return_(returnFd) {}

    ~PosixMailslotReader() override {
        Close();
        close(socket_);
        if (return_ >= 0) close(return_);
        close(wakeRead_);
        close(wakeWrite_);
    }

    // A socket connected to this very mailslot, sent along with requests as their way back.
    int ReturnSocket() const { return return_; }

    long Read(void* buffer, size_t size, int timeoutMs, size_t* needed,
              std::unique_ptr<MailslotWriter>* returnPath) override {
        if (returnPath != nullptr) returnPath->reset();
        const Deadline deadline(timeoutMs);
        for (;;) {
            if (closed_.load()) return kReadClosed;
            pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            const int ready = poll(fds, 2, deadline.Remaining());
            if (ready < 0) {
                if (errno == EINTR) continue;
                return kReadClosed;
            }
            if (closed_.load() || fds[1].revents != 0) return kReadClosed;
            if (ready == 0) {
                if (deadline.Remaining() == 0) return kReadTimeout;
                continue;
            }
            if ((fds[0].revents & POLLIN) == 0) return kReadClosed;
            // The size of the next message, without taking it.
            const ssize_t length = recv(socket_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (length < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return kReadClosed;
            }
            if (static_cast<size_t>(length) > size) {
                if (needed != nullptr) *needed = static_cast<size_t>(length);
                return kReadTooSmall;
            }
            iovec part = {buffer, size};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(socket_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return kReadClosed;
            }
            TakeReturnPath(message, returnPath);
            return static_cast<long>(got);
        }
    }

    // Wakes the reader, refuses writers, removes the socket file so that writers see the
    // mailslot gone, and gives the name free.
    void Close() override {
        std::lock_guard<std::mutex> guard(closeMutex_);
        if (closed_.exchange(true)) return;
        const char wake = 1;
        while (write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
        }
        shutdown(socket_, SHUT_RD);  // writers still connected now fail
        unlink(place_.SocketPath().c_str());
        unlink(place_.LockPath().c_str());
        close(lock_);
    }

private:
    // Keeps the first descriptor that came with the message as its way back, when wanted and
    // fit; closes every other.
    static void TakeReturnPath(msghdr& message, std::unique_ptr<MailslotWriter>* returnPath) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (returnPath != nullptr && *returnPath == nullptr && IsReturnSocket(fd)) {
                    *returnPath = ReturnPathWriter(fd);
                } else {
                    close(fd);
                }
            }
        }
    }

    Place place_;
    int socket_;
    int lock_;
    int wakeRead_;
    int wakeWrite_;
    int return_;
    std::mutex closeMutex_;
    std::atomic<bool> closed_{false};
};

class PosixMailslotWriter final : public MailslotWriter {
public:
    PosixMailslotWriter(Place place, int socketFd, const struct stat& file)
        : place_(std::move(place)), socket_(socketFd), file_(file) {}
    // A return path: connected to its mailslot's socket, whatever file now has its name.
    explicit PosixMailslotWriter(int socketFd) : socket_(socketFd), returnPath_(true) {}
    ~PosixMailslotWriter() override { close(socket_); }

    bool Write(const void* bytes, size_t size, int timeoutMs, MailslotReader* returnTo) override {
        if (size > kMailslotMaxMessage) return false;
        const auto* from = dynamic_cast<const PosixMailslotReader*>(returnTo);
        const int returnFd = from != nullptr ? from->ReturnSocket() : -1;
        iovec part = {const_cast<void*>(bytes), size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (returnFd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &returnFd, sizeof returnFd);
        }
        const Deadline deadline(timeoutMs);
        for (;;) {
            const ssize_t sent = sendmsg(socket_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent >= 0) return static_cast<size_t>(sent) == size;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                if (errno == ECONNREFUSED) gone_ = true;
                return false;
            }
            // The reader's queue is full: wait for room while the reader lives.
            if (deadline.Remaining() == 0) return false;
            pollfd fd = {socket_, POLLOUT, 0};
            if (poll(&fd, 1, deadline.Slice(kAlivePollMs)) == 0 && !ReaderAlive()) return false;
        }
    }

    // The socket file is still the one we connected to, and somebody is bound to it. A
    // return path knows its reader gone once a write found it so.
    bool ReaderAlive() override {
        if (returnPath_) return !gone_;
        struct stat now;
        if (stat(place_.SocketPath().c_str(), &now) != 0 || !SameFile(now, file_)) return false;
        const int probe = ConnectTo(place_);
        if (probe < 0) return false;
        close(probe);
        return true;
    }

private:
    Place place_;
    int socket_;
    struct stat file_ {};
    bool returnPath_ = false;
    bool gone_ = false;
};

std::unique_ptr<MailslotWriter> ReturnPathWriter(int fd) { return std::make_unique<PosixMailslotWriter>(fd); }

// Takes the name's lock file, or -1 when a live reader holds it. `patient`: a lock held
// only for a moment (a running tavik removing what a killed client left under that name) is
// waited for.
int TakeNameLock(const Place& place, bool patient) {
    const std::string path = place.LockPath();
    int busy = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            if (!patient || ++busy > 3) return -1;
            usleep(2000);
            --attempt;
            continue;
        }
        // The previous owner may have removed the file between our open and our lock.
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && SameFile(held, named)) return fd;
        close(fd);
    }
    return -1;
}

}  // namespace

static std::unique_ptr<MailslotReader> MakeReader(const std::string& name) {
    Place place;
    if (!Locate(name, place)) return nullptr;
    const int lock = TakeNameLock(place, true);
    if (lock < 0) return nullptr;
    // With the lock held, any socket file of this name was left by a process that ended.
    const std::string socketPath = place.SocketPath();
    unlink(socketPath.c_str());
    Address address;
    const int fd = address.Set(place) ? NewSocket() : -1;
    int wake[2] = {-1, -1};
    int returnFd = -1;
    if (fd < 0 || bind(fd, address.Get(), address.Length()) != 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 ||
        (returnFd = ConnectTo(place)) < 0) {
        if (wake[0] >= 0) {
            close(wake[0]);
            close(wake[1]);
        }
        if (fd >= 0) {
            close(fd);
            unlink(socketPath.c_str());
        }
        unlink(place.LockPath().c_str());
        close(lock);
        return nullptr;
    }
    return std::make_unique<PosixMailslotReader>(std::move(place), fd, lock, wake[0], wake[1], returnFd);
}

namespace {

// The file names in a folder, without "." and "..". At most `limit` of them.
std::set<std::string> FileNames(const std::string& folder, size_t limit) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.insert(name);
        if (names.size() >= limit) break;
    }
    closedir(dir);
    return names;
}

}  // namespace

static size_t RemoveStaleNames() {
    constexpr size_t kMaxNames = 100000;  // a bound on the work; the rest waits for next time
    Place place;
    if (!LocateFolders(place)) return 0;
    std::set<std::string> names = FileNames(place.socketFolder, kMaxNames);
    names.merge(FileNames(place.lockFolder, kMaxNames));
    size_t removed = 0;
    for (const std::string& name : names) {
        place.file = name;
        // The same lock a new reader takes: held, nobody can be reading or starting to.
        const int lock = TakeNameLock(place, false);
        if (lock < 0) continue;  // a live reader's, or no lock file we could use
        unlink(place.SocketPath().c_str());
        unlink(place.LockPath().c_str());
        close(lock);
        ++removed;
    }
    return removed;
}

static std::unique_ptr<MailslotWriter> MakeWriter(const std::string& name) {
    Place place;
    if (!Locate(name, place)) return nullptr;
    struct stat before, after;
    if (stat(place.SocketPath().c_str(), &before) != 0) return nullptr;
    const int fd = ConnectTo(place);
    if (fd < 0) return nullptr;
    if (stat(place.SocketPath().c_str(), &after) != 0 || !SameFile(before, after)) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixMailslotWriter>(std::move(place), fd, after);
}

namespace {

class SystemMailslots : public MailslotFactory {
public:
    std::unique_ptr<MailslotReader> CreateReader(const std::string& name) override { return MakeReader(name); }
    std::unique_ptr<MailslotWriter> Open(const std::string& name) override { return MakeWriter(name); }
    size_t RemoveStale() override { return RemoveStaleNames(); }
};

}  // namespace

MailslotFactory& system_calls::Mailslots() {
    static SystemMailslots* mailslots = new SystemMailslots;  // lives past static destructors
    return *mailslots;
}

}  // namespace platform
