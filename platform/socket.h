// TCP over IPv4: a listener that accepts connections, outgoing connections with a bounded
// connect, and host name resolution. Every blocking call has a time-out in milliseconds
// (timeoutMs < 0 waits as long as it takes, 0 only looks) and is released by Close from
// any other thread. Nothing here raises a signal (a send to a closed peer is an error).
// On Linux: POSIX sockets; on Windows: Winsock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// An IPv4 address in host byte order (127.0.0.1 is 0x7F000001).
struct Ipv4Address {
    uint32_t value = 0;
    bool operator==(const Ipv4Address&) const = default;
};

// "a.b.c.d" for the address.
std::string FormatIpv4(Ipv4Address address);
// Parses exactly four decimal numbers 0-255 separated by dots; false for anything else.
bool ParseIpv4(const std::string& text, Ipv4Address& address);

// Results of the calls below that return a count. Every failure is negative; an orderly
// end of the stream by the peer is 0 from Receive and never one of these.
constexpr long kSocketFailed = -1;   // an error of the connection (reset, refused, ...)
constexpr long kSocketTimeout = -2;  // the time-out passed first; nothing was lost
constexpr long kSocketClosed = -3;   // Close was called on this object (before or during)

// One connected TCP stream. Destroying it closes it (without waiting for unsent data).
class TcpConnection {
public:
    virtual ~TcpConnection() = default;
    // Waits until Receive would not block: data has arrived, the peer ended the stream or
    // the connection failed. Returns 1 when readable, kSocketTimeout or kSocketClosed.
    virtual long WaitReadable(int timeoutMs) = 0;
    // Receives up to size bytes (size > 0), waiting at most timeoutMs for the first of
    // them. Returns the count received (> 0), 0 when the peer ended the stream in order,
    // kSocketFailed, kSocketTimeout or kSocketClosed.
    virtual long Receive(void* buffer, size_t size, int timeoutMs) = 0;
    // Sends all size bytes, as many pieces as the system takes, waiting at most timeoutMs
    // in all for room. Returns size when all went out; otherwise kSocketFailed,
    // kSocketTimeout or kSocketClosed, with the count that did go out in *sent if given.
    virtual long Send(const void* bytes, size_t size, int timeoutMs, size_t* sent = nullptr) = 0;
    // Ends the stream in both directions (the peer reads the end); later sends fail and
    // later receives return 0. The object stays to be destroyed.
    virtual void Shutdown() = 0;
    // Releases a thread blocked in any call above (it returns kSocketClosed) and makes
    // every later call return kSocketClosed at once. Any thread; the descriptor itself is
    // released by the destructor.
    virtual void Close() = 0;
    // The far end of the connection.
    virtual Ipv4Address PeerAddress() const = 0;
    virtual uint16_t PeerPort() const = 0;
};

// A listening TCP socket.
class TcpListener {
public:
    virtual ~TcpListener() = default;
    // Waits at most timeoutMs for the next connection. Null on a time-out, after Close,
    // or when accepting failed; *result, if given, then tells which (kSocketTimeout,
    // kSocketClosed, kSocketFailed) and is 1 for a connection.
    virtual std::unique_ptr<TcpConnection> Accept(int timeoutMs, long* result = nullptr) = 0;
    // Waits at most timeoutMs until a connection can be accepted (looked for only when
    // `accepting`) or one of `connections`, each accepted from this listener, is readable,
    // so that one thread can serve many connections. Returns 1 when something is ready:
    // ready[i] then tells of connections[i]: 1 when Receive would not block (data, the end
    // or an error), kSocketClosed when Close was called on it, kSocketFailed when it cannot
    // be waited for, 0 while it still waits; and `acceptable` whether Accept would not
    // block. Otherwise kSocketTimeout, kSocketClosed after Close of the listener, or
    // kSocketFailed when the wait itself failed; ready is then all 0.
    virtual long WaitAny(const std::vector<TcpConnection*>& connections, bool accepting, int timeoutMs,
                         std::vector<long>& ready, bool& acceptable) = 0;
    // Releases a thread blocked in Accept or WaitAny and refuses later ones. Connections
    // already accepted are not touched. Any thread.
    virtual void Close() = 0;
    // The local port listened on (the one chosen by the system when 0 was asked for).
    virtual uint16_t Port() const = 0;
};

// What makes sockets: the service table's `sockets` (platform/services.h). Tests put in one
// of their own that wraps the system's to make any call fail.
class SocketFactory {
public:
    virtual ~SocketFactory() = default;
    // Listens on address and port (0: the system chooses) with the given backlog; the
    // address may be reused at once after an earlier listener on it was closed. Null when
    // the socket cannot be made, bound (the port is in use) or put to listen.
    virtual std::unique_ptr<TcpListener> Listen(Ipv4Address address, uint16_t port, int backlog) = 0;
    // Connects to address and port, giving up after timeoutMs. Null on failure; *result,
    // if given, tells kSocketTimeout from kSocketFailed (refused, unreachable, no socket)
    // and is 1 on success.
    virtual std::unique_ptr<TcpConnection> Connect(Ipv4Address address, uint16_t port, int timeoutMs,
                                                   long* result = nullptr) = 0;
    // The host's first IPv4 address: a dotted address is taken as it stands, any other
    // name is looked up by the system (which may block for as long as its resolver takes).
    // False when the name has no IPv4 address.
    virtual bool Resolve(const std::string& host, Ipv4Address& address) = 0;
};

// The end of every wait on a peer that the program started, for a shutdown that must not
// wait for a slow peer. CancelConnections closes every connection that the system's
// Connect made and that is still open, releases a Connect under way, and makes every later
// Connect and name look-up fail at once: their calls return kSocketClosed (Connect gives
// null with kSocketClosed). Accepted connections are left to their servers. Any thread;
// AllowConnections lifts it (a new run in the same process).
void CancelConnections();
void AllowConnections();
bool ConnectionsCancelled();

// The factory the program uses: the service table's.
SocketFactory& Sockets();

}  // namespace platform
