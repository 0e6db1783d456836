// TCP sockets on POSIX. Every descriptor is non-blocking and every wait is a poll() with
// the time left. A connection's Close shuts the socket down, which wakes a poll on it; a
// listener's Close wakes its poll through a pipe of its own. The loops around the calls
// are platform/socket_stream.h's.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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
#include "platform/system_services.h"
#include "platform/socket_address.h"
#include "platform/socket_stream.h"

namespace platform {

namespace {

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

// What poll() gave, as the shared loops take it.
SocketWait AsWait(int events) {
    return events > 0 ? SocketWait::Ready : events == 0 ? SocketWait::Timeout : SocketWait::Ended;
}

// The step after a call that failed with errno.
SocketStep StepAfterError() {
    if (errno == EINTR) return SocketStep::Retry;
    return errno == EAGAIN || errno == EWOULDBLOCK ? SocketStep::Again : SocketStep::Failed;
}

class PosixConnection final : public StreamConnection {
public:
    PosixConnection(int fd, Ipv4Address peer, uint16_t peerPort) : StreamConnection(peer, peerPort), fd_(fd) {}
    ~PosixConnection() override {
        Forget();
        close(fd_);
    }

    // Connect's wait for the connection under way: poll's revents, 0 on a time-out, -1 on a
    // failure. Close ends it (shutting a connecting socket down wakes the poll).
    int AwaitConnected(int timeoutMs) { return PollOne(fd_, POLLOUT, -1, Deadline(timeoutMs)); }
    int Descriptor() const { return fd_; }

protected:
    long ReceiveSome(void* buffer, size_t size, SocketStep* step) override {
        const ssize_t n = recv(fd_, buffer, size, 0);
        if (n < 0) *step = StepAfterError();
        return n < 0 ? -1 : static_cast<long>(n);
    }
    long SendSome(const void* bytes, size_t size, SocketStep* step) override {
        const ssize_t n = send(fd_, bytes, size, MSG_NOSIGNAL);
        if (n < 0) *step = StepAfterError();
        return n < 0 ? -1 : static_cast<long>(n);
    }
    SocketWait WaitFor(bool writable, const Deadline& deadline) override {
        return AsWait(PollOne(fd_, writable ? POLLOUT : POLLIN, -1, deadline));
    }
    void ShutdownBoth() override { shutdown(fd_, SHUT_RDWR); }  // wakes a poll or recv on it

private:
    int fd_;
};

// Close wakes the poll through a pipe of its own.
class PosixListener final : public StreamListener {
public:
    PosixListener(int fd, uint16_t port, WakePipe&& wake) : fd_(fd), port_(port) {
        wake_.readFd = wake.readFd;
        wake_.writeFd = wake.writeFd;
        wake.readFd = wake.writeFd = -1;
    }
    ~PosixListener() override { close(fd_); }

    uint16_t Port() const override { return port_; }

protected:
    std::unique_ptr<TcpConnection> AcceptOne(SocketStep* step) override {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            return std::make_unique<PosixConnection>(fd, Ipv4Address{ntohl(peer.sin_addr.s_addr)},
                                                     ntohs(peer.sin_port));
        }
        // A connection that failed before it was taken is no reason to stop.
        *step = errno == ECONNABORTED || errno == EPROTO ? SocketStep::Retry : StepAfterError();
        return nullptr;
    }
    SocketWait WaitForConnection(const Deadline& deadline) override {
        return AsWait(PollOne(fd_, POLLIN, wake_.readFd, deadline));
    }
    SocketWait WaitForMany(const std::vector<StreamConnection*>& connections, bool accepting, const Deadline& deadline,
                           std::vector<long>& ready, bool& acceptable) override {
        // The wake pipe, the listener (a negative descriptor is left out) and the connections.
        std::vector<pollfd> fds;
        fds.reserve(connections.size() + 2);
        fds.push_back({wake_.readFd, POLLIN, 0});
        fds.push_back({accepting ? fd_ : -1, POLLIN, 0});
        for (StreamConnection* connection : connections) {
            const int fd = connection ? static_cast<PosixConnection*>(connection)->Descriptor() : -1;
            fds.push_back({fd, POLLIN, 0});
        }
        int count;
        while ((count = poll(fds.data(), fds.size(), deadline.Remaining())) < 0 && errno == EINTR) {
        }
        if (count < 0 || fds[0].revents) return SocketWait::Ended;
        if (count == 0) return SocketWait::Timeout;
        acceptable = fds[1].revents != 0;
        for (size_t i = 0; i < connections.size(); ++i) {
            const short events = fds[i + 2].revents;
            if (events) ready[i] = events & POLLNVAL ? kSocketFailed : 1;
        }
        return SocketWait::Ready;
    }
    void Wake() override { wake_.Wake(); }

private:
    int fd_;
    uint16_t port_;
    WakePipe wake_;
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
        long outcome = ConnectionsCancelled() ? kSocketClosed : kSocketFailed;
        const int fd = outcome == kSocketClosed ? -1 : socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            auto connection = std::make_unique<PosixConnection>(fd, address, port);
            connection->Enlist();
            sockaddr_in a = SocketAddress(address, port);
            int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
                const int events = connection->AwaitConnected(timeoutMs);
                int error = 0;
                socklen_t length = sizeof error;
                if (events == 0) {
                    outcome = kSocketTimeout;
                } else if (events > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                    rc = 0;
                }
            }
            if (connection->Closed()) {
                outcome = kSocketClosed;
            } else if (rc == 0) {
                const int on = 1;  // requests are small and written in one piece
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                if (result) *result = 1;
                return connection;
            }
        }
        if (result) *result = outcome;
        return nullptr;
    }

    bool Resolve(const std::string& host, Ipv4Address& address) override {
        return !ConnectionsCancelled() && (ParseIpv4(host, address) || LookUpIpv4(host, address));
    }
};

}  // namespace

SocketFactory& system_calls::Sockets() {
    static PosixSockets* sockets = new PosixSockets;  // lives past static destructors
    return *sockets;
}

}  // namespace platform
