// TCP sockets on Winsock. Every socket is non-blocking and every wait is a WSAPoll in
// slices of at most 50 ms, after each of which the closed flag is looked at: Close
// releases a waiting thread within one slice (a connection's at once, by shutting the
// socket down). The loops around the calls are platform/socket_stream.h's.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/socket.h"
#include "platform/system_services.h"
#include "platform/socket_address.h"
#include "platform/socket_stream.h"

namespace platform {

namespace {

constexpr int kSliceMs = 50;

bool WouldBlock() {
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINTR;
}

// Waits for events on the socket until the deadline or until *closed. Returns the revents,
// 0 on a time-out, -1 when closed or on a failure.
int PollOne(SOCKET s, short events, const Deadline& deadline, const std::atomic<bool>& closed) {
    for (;;) {
        if (closed) return -1;
        WSAPOLLFD fd{s, events, 0};
        const int ready = WSAPoll(&fd, 1, deadline.Slice(kSliceMs));
        if (ready < 0) return -1;
        if (closed) return -1;
        if (ready > 0) return fd.revents;
        if (deadline.Remaining() == 0) return 0;
    }
}

SOCKET NewSocket() {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// What PollOne gave, as the shared loops take it.
SocketWait AsWait(int events) {
    return events > 0 ? SocketWait::Ready : events == 0 ? SocketWait::Timeout : SocketWait::Ended;
}

SocketStep StepAfterError() { return WouldBlock() ? SocketStep::Again : SocketStep::Failed; }

// At most this much in one call: Winsock counts in int.
int Piece(size_t size) { return size > 0x40000000 ? 0x40000000 : static_cast<int>(size); }

class WinsockConnection final : public StreamConnection {
public:
    WinsockConnection(SOCKET s, Ipv4Address peer, uint16_t peerPort) : StreamConnection(peer, peerPort), s_(s) {}
    ~WinsockConnection() override {
        Forget();
        closesocket(s_);
    }

    // Connect's wait for the connection under way: the revents, 0 on a time-out, -1 after
    // Close or on a failure.
    int AwaitConnected(int timeoutMs) { return PollOne(s_, POLLWRNORM, Deadline(timeoutMs), Closing()); }
    SOCKET Socket() const { return s_; }

protected:
    long ReceiveSome(void* buffer, size_t size, SocketStep* step) override {
        const int n = recv(s_, static_cast<char*>(buffer), Piece(size), 0);
        if (n < 0) *step = StepAfterError();
        return n < 0 ? -1 : n;
    }
    long SendSome(const void* bytes, size_t size, SocketStep* step) override {
        const int n = send(s_, static_cast<const char*>(bytes), Piece(size), 0);
        if (n < 0) *step = StepAfterError();
        return n < 0 ? -1 : n;
    }
    SocketWait WaitFor(bool writable, const Deadline& deadline) override {
        return AsWait(PollOne(s_, writable ? POLLWRNORM : POLLRDNORM, deadline, Closing()));
    }
    void ShutdownBoth() override { shutdown(s_, SD_BOTH); }

private:
    SOCKET s_;
};

// Close is seen by the wait at the end of its slice.
class WinsockListener final : public StreamListener {
public:
    WinsockListener(SOCKET s, uint16_t port) : s_(s), port_(port) {}
    ~WinsockListener() override { closesocket(s_); }

    uint16_t Port() const override { return port_; }

protected:
    std::unique_ptr<TcpConnection> AcceptOne(SocketStep* step) override {
        sockaddr_in peer{};
        int length = sizeof peer;
        SOCKET s = accept(s_, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s != INVALID_SOCKET) {
            u_long nonBlocking = 1;
            ioctlsocket(s, FIONBIO, &nonBlocking);
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            return std::make_unique<WinsockConnection>(s, Ipv4Address{ntohl(peer.sin_addr.s_addr)},
                                                       ntohs(peer.sin_port));
        }
        // A connection that failed before it was taken is no reason to stop.
        *step = WSAGetLastError() == WSAECONNRESET ? SocketStep::Retry : StepAfterError();
        return nullptr;
    }
    SocketWait WaitForConnection(const Deadline& deadline) override {
        return AsWait(PollOne(s_, POLLRDNORM, deadline, Closing()));
    }
    // In slices, after each of which Close of the listener or of a connection is looked at.
    SocketWait WaitForMany(const std::vector<StreamConnection*>& connections, bool accepting, const Deadline& deadline,
                           std::vector<long>& ready, bool& acceptable) override {
        std::vector<WSAPOLLFD> fds;
        std::vector<size_t> index;  // of fds[i] in connections; the listener's is connections.size()
        if (accepting) {
            fds.push_back({s_, POLLRDNORM, 0});
            index.push_back(connections.size());
        }
        for (size_t i = 0; i < connections.size(); ++i) {
            if (!connections[i]) continue;
            fds.push_back({static_cast<WinsockConnection*>(connections[i])->Socket(), POLLRDNORM, 0});
            index.push_back(i);
        }
        for (;;) {
            if (Closing()) return SocketWait::Ended;
            for (StreamConnection* connection : connections) {
                if (connection && ConnectionClosed(*connection)) return SocketWait::Ready;
            }
            int count = 0;
            if (fds.empty()) {
                Sleep(static_cast<DWORD>(deadline.Slice(kSliceMs)));
            } else {
                count = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), deadline.Slice(kSliceMs));
                if (count < 0) return SocketWait::Ended;
            }
            if (count > 0) {
                for (size_t k = 0; k < fds.size(); ++k) {
                    if (!fds[k].revents) continue;
                    if (index[k] == connections.size()) {
                        acceptable = true;
                    } else {
                        ready[index[k]] = fds[k].revents & POLLNVAL ? kSocketFailed : 1;
                    }
                }
                return SocketWait::Ready;
            }
            if (deadline.Remaining() == 0) return SocketWait::Timeout;
        }
    }

private:
    SOCKET s_;
    uint16_t port_;
};

class WinsockSockets final : public SocketFactory {
public:
    WinsockSockets() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }

    std::unique_ptr<TcpListener> Listen(Ipv4Address address, uint16_t port, int backlog) override {
        if (!started_) return nullptr;
        SOCKET s = NewSocket();
        if (s == INVALID_SOCKET) return nullptr;
        // Nobody else may bind the port while we listen on it; a closed listener's port is
        // free again at once on Windows without SO_REUSEADDR (which would allow stealing).
        const BOOL on = TRUE;
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
        sockaddr_in a = SocketAddress(address, port);
        sockaddr_in bound{};
        int length = sizeof bound;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, backlog) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            closesocket(s);
            return nullptr;
        }
        return std::make_unique<WinsockListener>(s, ntohs(bound.sin_port));
    }

    std::unique_ptr<TcpConnection> Connect(Ipv4Address address, uint16_t port, int timeoutMs, long* result) override {
        long outcome = ConnectionsCancelled() ? kSocketClosed : kSocketFailed;
        SOCKET s = started_ && outcome != kSocketClosed ? NewSocket() : INVALID_SOCKET;
        if (s != INVALID_SOCKET) {
            auto connection = std::make_unique<WinsockConnection>(s, address, port);
            connection->Enlist();
            sockaddr_in a = SocketAddress(address, port);
            int rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            if (rc != 0 && WouldBlock()) {
                const int events = connection->AwaitConnected(timeoutMs);
                int error = 0;
                int length = sizeof error;
                if (events == 0) {
                    outcome = kSocketTimeout;
                } else if (events > 0 && !(events & (POLLERR | POLLHUP)) &&
                           getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
                           error == 0) {
                    rc = 0;
                }
            }
            if (connection->Closed()) {
                outcome = kSocketClosed;
            } else if (rc == 0) {
                const BOOL on = TRUE;  // requests are small and written in one piece
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
                if (result) *result = 1;
                return connection;
            }
        }
        if (result) *result = outcome;
        return nullptr;
    }

    bool Resolve(const std::string& host, Ipv4Address& address) override {
        return !ConnectionsCancelled() && (ParseIpv4(host, address) || (started_ && LookUpIpv4(host, address)));
    }

private:
    bool started_ = false;
};

}  // namespace

SocketFactory& system_calls::Sockets() {
    static WinsockSockets* sockets = new WinsockSockets;  // lives past static destructors
    return *sockets;
}

}  // namespace platform
