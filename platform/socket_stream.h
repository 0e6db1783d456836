// The waiting loops of a TCP connection and listener, the same on every system, over a few
// calls that each system's sockets give (platform/posix, platform/win32): one
// non-blocking receive, send or accept, and one bounded wait on the socket.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/deadline.h"
#include "platform/socket.h"

namespace platform {

// What one non-blocking call gave when it gave no count.
enum class SocketStep {
    Again,   // it would block: wait, then call again
    Retry,   // interrupted (or a connection that failed before it was taken): call again now
    Failed,  // an error of the socket
};

// What the system's wait for one socket gave.
enum class SocketWait {
    Ready,   // the call waited for can go on (or tell of an error)
    Timeout,
    Ended,   // woken by Close, or the wait itself failed
};

class StreamConnection : public TcpConnection {
public:
    StreamConnection(Ipv4Address peer, uint16_t peerPort) : peer_(peer), peerPort_(peerPort) {}
    ~StreamConnection() override { Forget(); }

    long WaitReadable(int timeoutMs) final;
    long Receive(void* buffer, size_t size, int timeoutMs) final;
    long Send(const void* bytes, size_t size, int timeoutMs, size_t* sent) final;
    void Shutdown() final { ShutdownBoth(); }
    void Close() final {
        closed_ = true;
        ShutdownBoth();  // wakes a wait or a receive on the socket at once
    }
    Ipv4Address PeerAddress() const final { return peer_; }
    uint16_t PeerPort() const final { return peerPort_; }
    bool Closed() const { return closed_; }

    // A connection that Connect is making: from here CancelConnections closes it (at once
    // when it already was called). Once the object is complete, before the connect waits.
    void Enlist();

protected:
    // Leaves the connections that CancelConnections closes; first thing in the destructor
    // of each system's connection, before its socket goes.
    void Forget();

    // One receive: the count (0: the peer ended the stream), or -1 with *step set.
    virtual long ReceiveSome(void* buffer, size_t size, SocketStep* step) = 0;
    // One send: the count taken (> 0), or -1 with *step set.
    virtual long SendSome(const void* bytes, size_t size, SocketStep* step) = 0;
    // Waits until the socket is readable (or writable), the deadline passes or Close ends it.
    virtual SocketWait WaitFor(bool writable, const Deadline& deadline) = 0;
    virtual void ShutdownBoth() = 0;
    // Set by Close, for a system's wait that looks at it itself.
    const std::atomic<bool>& Closing() const { return closed_; }

private:
    friend class StreamListener;
    Ipv4Address peer_;
    uint16_t peerPort_;
    std::atomic<bool> closed_{false};
    bool enlisted_ = false;  // under the lock of the enlisted connections
};

class StreamListener : public TcpListener {
public:
    std::unique_ptr<TcpConnection> Accept(int timeoutMs, long* result) final;
    long WaitAny(const std::vector<TcpConnection*>& connections, bool accepting, int timeoutMs,
                 std::vector<long>& ready, bool& acceptable) final;
    void Close() final {
        closed_ = true;
        Wake();
    }

protected:
    // One accept: the connection, or null with *step set.
    virtual std::unique_ptr<TcpConnection> AcceptOne(SocketStep* step) = 0;
    // Waits until a connection can be accepted, the deadline passes or Close ends it.
    virtual SocketWait WaitForConnection(const Deadline& deadline) = 0;
    // Waits until a connection can be accepted (when accepting) or one of `connections`
    // (null entries are skipped) is readable, the deadline passes or Close ends it; sets
    // ready[i] to 1 (or kSocketFailed) and `acceptable` for what is ready.
    virtual SocketWait WaitForMany(const std::vector<StreamConnection*>& connections, bool accepting,
                                   const Deadline& deadline, std::vector<long>& ready, bool& acceptable) = 0;
    // Whether Close was called on a connection, for a system's wait that looks at it.
    static bool ConnectionClosed(const StreamConnection& connection) { return connection.closed_; }
    // Ends a WaitForConnection under way, if the system's wait needs telling.
    virtual void Wake() {}
    // Set by Close, for a system's wait that looks at it itself.
    const std::atomic<bool>& Closing() const { return closed_; }

private:
    std::atomic<bool> closed_{false};
};

}  // namespace platform
