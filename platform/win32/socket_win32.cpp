// TCP sockets on Winsock. Every socket is non-blocking and every wait is a WSAPoll in
// slices of at most 50 ms, after each of which the closed flag is looked at: Close
// releases a waiting thread within one slice (a connection's at once, by shutting the
// socket down).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>

#include "platform/deadline.h"
#include "platform/socket.h"

namespace platform {

namespace {

constexpr int kSliceMs = 50;

sockaddr_in SocketAddress(Ipv4Address address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address.value);
    return a;
}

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

class WinsockConnection final : public TcpConnection {
public:
    WinsockConnection(SOCKET s, Ipv4Address peer, uint16_t peerPort) : s_(s), peer_(peer), peerPort_(peerPort) {}
    ~WinsockConnection() override { closesocket(s_); }

    long WaitReadable(int timeoutMs) override {
        if (closed_) return kSocketClosed;
        const int events = PollOne(s_, POLLRDNORM, Deadline(timeoutMs), closed_);
        if (closed_) return kSocketClosed;
        if (events == 0) return kSocketTimeout;
        return 1;  // readable, ended or failed: Receive tells which
    }

    long Receive(void* buffer, size_t size, int timeoutMs) override {
        const Deadline deadline(timeoutMs);
        const int piece = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        for (;;) {
            if (closed_) return kSocketClosed;
            const int n = recv(s_, static_cast<char*>(buffer), piece, 0);
            if (n >= 0) return closed_ ? kSocketClosed : static_cast<long>(n);
            if (!WouldBlock()) return closed_ ? kSocketClosed : kSocketFailed;
            const int events = PollOne(s_, POLLRDNORM, deadline, closed_);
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
            const size_t left = size - done;
            const int n = send(s_, data + done, left > 0x40000000 ? 0x40000000 : static_cast<int>(left), 0);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && !WouldBlock()) {
                result = closed_ ? kSocketClosed : kSocketFailed;
                break;
            }
            const int events = PollOne(s_, POLLWRNORM, deadline, closed_);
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

    void Shutdown() override { shutdown(s_, SD_BOTH); }

    void Close() override {
        closed_ = true;
        shutdown(s_, SD_BOTH);
    }

    Ipv4Address PeerAddress() const override { return peer_; }
    uint16_t PeerPort() const override { return peerPort_; }

private:
    SOCKET s_;
    Ipv4Address peer_;
    uint16_t peerPort_;
    std::atomic<bool> closed_{false};
};

class WinsockListener final : public TcpListener {
public:
    WinsockListener(SOCKET s, uint16_t port) : s_(s), port_(port) {}
    ~WinsockListener() override { closesocket(s_); }

    std::unique_ptr<TcpConnection> Accept(int timeoutMs, long* result) override {
        const Deadline deadline(timeoutMs);
        long outcome = kSocketFailed;
        for (;;) {
            if (closed_) {
                outcome = kSocketClosed;
                break;
            }
            sockaddr_in peer{};
            int length = sizeof peer;
            SOCKET s = accept(s_, reinterpret_cast<sockaddr*>(&peer), &length);
            if (s != INVALID_SOCKET) {
                u_long nonBlocking = 1;
                ioctlsocket(s, FIONBIO, &nonBlocking);
                SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
                if (result) *result = 1;
                return std::make_unique<WinsockConnection>(s, Ipv4Address{ntohl(peer.sin_addr.s_addr)},
                                                           ntohs(peer.sin_port));
            }
            // A connection that failed before it was taken is no reason to stop.
            if (WSAGetLastError() == WSAECONNRESET) continue;
            if (!WouldBlock()) break;
            const int events = PollOne(s_, POLLRDNORM, deadline, closed_);
            if (events == 0) {
                outcome = kSocketTimeout;
                break;
            }
            if (events < 0 && !closed_) break;
        }
        if (result) *result = outcome;
        return nullptr;
    }

    void Close() override { closed_ = true; }

    uint16_t Port() const override { return port_; }

private:
    SOCKET s_;
    uint16_t port_;
    std::atomic<bool> closed_{false};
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
        long outcome = kSocketFailed;
        SOCKET s = started_ ? NewSocket() : INVALID_SOCKET;
        if (s != INVALID_SOCKET) {
            sockaddr_in a = SocketAddress(address, port);
            int rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            if (rc != 0 && WouldBlock()) {
                const std::atomic<bool> never{false};
                const int events = PollOne(s, POLLWRNORM, Deadline(timeoutMs), never);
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
            if (rc == 0) {
                const BOOL on = TRUE;  // requests are small and written in one piece
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
                if (result) *result = 1;
                return std::make_unique<WinsockConnection>(s, address, port);
            }
            closesocket(s);
        }
        if (result) *result = outcome;
        return nullptr;
    }

    bool Resolve(const std::string& host, Ipv4Address& address) override {
        if (ParseIpv4(host, address)) return true;
        if (!started_ || host.empty() || host.find('\0') != std::string::npos) return false;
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

private:
    bool started_ = false;
};

}  // namespace

SocketFactory& SystemSockets() {
    static WinsockSockets* sockets = new WinsockSockets;  // lives past static destructors
    return *sockets;
}

}  // namespace platform
