// TCP sockets on POSIX. Every descriptor is non-blocking and every wait is a poll() with
// the time left. A connection's Close shuts the socket down, which wakes a poll on it; a
// listener's Close wakes its poll through a pipe of its own.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/posix_util.h"
#include "platform/socket.h"

namespace platform {

namespace {

sockaddr_in SocketAddress(Ipv4Address address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address.value);
    return a;
}

// Waits for events on fd (and, if wakeFd >= 0, for a wake on it) until the deadline.
// Returns the revents of fd, 0 on a time-out, -1 when woken or on a poll failure.
int PollOne(int fd, short events, int wakeFd, const Deadline& deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, deadline.Remaining());
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready == 0) return 0;
        if (wakeFd >= 0 && fds[1].revents) return -1;
        return fds[0].revents;
    }
}

class PosixConnection final : public TcpConnection {
public:
    PosixConnection(int fd, Ipv4Address peer, uint16_t peerPort) : fd_(fd), peer_(peer), peerPort_(peerPort) {}
    ~PosixConnection() override { close(fd_); }

    long WaitReadable(int timeoutMs) override {
        if (closed_) return kSocketClosed;
        const int events = PollOne(fd_, POLLIN, -1, Deadline(timeoutMs));
        if (closed_) return kSocketClosed;
        if (events == 0) return kSocketTimeout;
        return 1;  // readable, ended or failed: Receive tells which
    }

    long Receive(void* buffer, size_t size, int timeoutMs) override {
        const Deadline deadline(timeoutMs);
        for (;;) {
            if (closed_) return kSocketClosed;
            const ssize_t n = recv(fd_, buffer, size, 0);
            if (n >= 0) return closed_ ? kSocketClosed : static_cast<long>(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return closed_ ? kSocketClosed : kSocketFailed;
            const int events = PollOne(fd_, POLLIN, -1, deadline);
            if (closed_) return kSocketClosed;
            if (events == 0) return kSocketTimeout;
            if (events < 0) return kSocketFailed;
        }
    }

    long Send(const void* bytes, size_t size, int timeoutMs, size_t* sent) override {
        const Deadline deadline(timeoutMs);
        const char* data = static_cast<const char*>(bytes);
        size_t done = 0;
        long result = static_cast<long>(size);
        while (done < size) {
            if (closed_) {
                result = kSocketClosed;
                break;
            }
            const ssize_t n = send(fd_, data + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                result = closed_ ? kSocketClosed : kSocketFailed;
                break;
            }
            const int events = PollOne(fd_, POLLOUT, -1, deadline);
            if (closed_) {
                result = kSocketClosed;
                break;
            }
            if (events == 0) {
                result = kSocketTimeout;
                break;
            }
            if (events < 0) {
                result = kSocketFailed;
                break;
            }
        }
        if (sent) *sent = done;
        return result;
    }

    void Shutdown() override { shutdown(fd_, SHUT_RDWR); }

    void Close() override {
        closed_ = true;
        shutdown(fd_, SHUT_RDWR);  // wakes a poll or recv on the socket at once
    }

    Ipv4Address PeerAddress() const override { return peer_; }
    uint16_t PeerPort() const override { return peerPort_; }

private:
    int fd_;
    Ipv4Address peer_;
    uint16_t peerPort_;
    std::atomic<bool> closed_{false};
};

class PosixListener final : public TcpListener {
public:
    PosixListener(int fd, uint16_t port, WakePipe&& wake) : fd_(fd), port_(port) {
        wake_.readFd = wake.readFd;
        wake_.writeFd = wake.writeFd;
        wake.readFd = wake.writeFd = -1;
    }
    ~PosixListener() override { close(fd_); }

    std::unique_ptr<TcpConnection> Accept(int timeoutMs, long* result) override {
        const Deadline deadline(timeoutMs);
        long outcome = kSocketFailed;
        for (;;) {
            if (closed_) {
                outcome = kSocketClosed;
                break;
            }
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                if (result) *result = 1;
                return std::make_unique<PosixConnection>(fd, Ipv4Address{ntohl(peer.sin_addr.s_addr)},
                                                         ntohs(peer.sin_port));
            }
            // A connection that failed before it was taken is no reason to stop.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) break;
            const int events = PollOne(fd_, POLLIN, wake_.readFd, deadline);
            if (events == 0) {
                outcome = closed_ ? kSocketClosed : kSocketTimeout;
                break;
            }
            if (events < 0 && !closed_) break;
        }
        if (result) *result = outcome;
        return nullptr;
    }

    void Close() override {
        closed_ = true;
        wake_.Wake();
    }

    uint16_t Port() const override { return port_; }

private:
    int fd_;
    uint16_t port_;
    WakePipe wake_;
    std::atomic<bool> closed_{false};
};

class PosixSockets final : public SocketFactory {
public:
    std::unique_ptr<TcpListener> Listen(Ipv4Address address, uint16_t port, int backlog) override {
        WakePipe wake;
        if (!wake.Open()) return nullptr;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = SocketAddress(address, port);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<PosixListener>(fd, ntohs(bound.sin_port), std::move(wake));
    }

    std::unique_ptr<TcpConnection> Connect(Ipv4Address address, uint16_t port, int timeoutMs, long* result) override {
        long outcome = kSocketFailed;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            sockaddr_in a = SocketAddress(address, port);
            int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
                const int events = PollOne(fd, POLLOUT, -1, Deadline(timeoutMs));
                int error = 0;
                socklen_t length = sizeof error;
                if (events == 0) {
                    outcome = kSocketTimeout;
                } else if (events > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                    rc = 0;
                }
            }
            if (rc == 0) {
                const int on = 1;  // requests are small and written in one piece
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                if (result) *result = 1;
                return std::make_unique<PosixConnection>(fd, address, port);
            }
            close(fd);
        }
        if (result) *result = outcome;
        return nullptr;
    }

    bool Resolve(const std::string& host, Ipv4Address& address) override {
        if (ParseIpv4(host, address)) return true;
        if (host.empty() || host.find('\0') != std::string::npos) return false;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
        bool ok = false;
        for (addrinfo* entry = found; entry; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET && entry->ai_addr) {
                address.value = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
                ok = true;
                break;
            }
        }
        freeaddrinfo(found);
        return ok;
    }
};

}  // namespace

SocketFactory& SystemSockets() {
    static PosixSockets* sockets = new PosixSockets;  // lives past static destructors
    return *sockets;
}

}  // namespace platform
