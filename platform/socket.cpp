// The parts of the socket interface that are the same on every system: IPv4 text, the end
// of the waits on connections the program started, and the waiting loops of connections
// and listeners.
#include "platform/socket.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/socket_stream.h"

namespace platform {

namespace {
// The connections that Connect made, which CancelConnections closes.
struct Outgoing {
    // Guards the set and the enlisted_ flag of the connections. CancelConnections holds it while
    // closing, so no connection can leave the set halfway through.
    std::mutex lock;
    // Not owned. A connection has to leave through Forget before it is destroyed, or
    // CancelConnections would close a dead object.
    std::unordered_set<StreamConnection*> open;
    // Atomic because AllowConnections and ConnectionsCancelled use it without the lock.
    std::atomic<bool> cancelled{false};
};
Outgoing& TheOutgoing() {
    static Outgoing* outgoing = new Outgoing;  // lives past static destructors
    return *outgoing;
}
}  // namespace

void CancelConnections() {
    Outgoing& outgoing = TheOutgoing();
    std::lock_guard<std::mutex> guard(outgoing.lock);
    // Set under the lock, so no connection slips through: one enlisted earlier is closed by the
    // loop below, one enlisted later sees the flag in Enlist and closes itself.
    outgoing.cancelled = true;
    // Close runs with the lock held, so it must not call Enlist or Forget: the mutex is not
    // recursive.
    for (StreamConnection* connection : outgoing.open) connection->Close();
}

// Connections closed by the cancel stay closed; this only lets later ones through Enlist.
void AllowConnections() { TheOutgoing().cancelled = false; }

bool ConnectionsCancelled() { return TheOutgoing().cancelled; }

void StreamConnection::Enlist() {
    Outgoing& outgoing = TheOutgoing();
    std::lock_guard<std::mutex> guard(outgoing.lock);
    enlisted_ = true;
    outgoing.open.insert(this);
    if (outgoing.cancelled) Close();
}

void StreamConnection::Forget() {
    Outgoing& outgoing = TheOutgoing();
    std::lock_guard<std::mutex> guard(outgoing.lock);  // waits for a CancelConnections closing it
    if (enlisted_) outgoing.open.erase(this);
    enlisted_ = false;
}

std::string FormatIpv4(Ipv4Address address) {
    const uint32_t v = address.value;
    // The first part sits in the top byte: 0xC0A80001 gives 192.168.0.1.
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
           "." + std::to_string(v & 0xFF);
}

bool ParseIpv4(const std::string& text, Ipv4Address& address) {
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const size_t start = i;
        uint32_t number = 0;
        // Three digits at most keep the number below 1000, so it cannot overflow. A fourth digit
        // stays unread and fails as a missing dot or as trailing text. Leading zeros are taken as
        // decimal: 010 is 10.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            number = number * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
        }
        if (i == start || number > 255) return false;
        value = (value << 8) | number;
    }
    if (i != text.size()) return false;
    // Written only after the whole text has passed, so a failed parse leaves the caller's address
    // as it was.
    address.value = value;
    return true;
}

long StreamConnection::WaitReadable(int timeoutMs) {
    if (closed_) return kSocketClosed;
    const SocketWait wait = WaitFor(false, Deadline(timeoutMs));
    // Another thread may close the connection during the wait; closed then wins over whatever the
    // wait reported.
    if (closed_) return kSocketClosed;
    if (wait == SocketWait::Timeout) return kSocketTimeout;
    return 1;  // readable, ended or failed: Receive tells which
}

long StreamConnection::Receive(void* buffer, size_t size, int timeoutMs) {
    // Made once, before the loop, so that retries and repeated waits share one time limit.
    const Deadline deadline(timeoutMs);
    for (;;) {
        if (closed_) return kSocketClosed;
        SocketStep step = SocketStep::Failed;
        const long n = ReceiveSome(buffer, size, &step);
        // Zero is passed on like a count. Bytes read while the connection was being closed are
        // dropped in favour of kSocketClosed.
        if (n >= 0) return closed_ ? kSocketClosed : n;
        if (step == SocketStep::Retry) continue;
        if (step == SocketStep::Failed) return closed_ ? kSocketClosed : kSocketFailed;
        const SocketWait wait = WaitFor(false, deadline);
        if (closed_) return kSocketClosed;
        if (wait == SocketWait::Timeout) return kSocketTimeout;
        if (wait == SocketWait::Ended) return kSocketFailed;
    }
}

long StreamConnection::Send(const void* bytes, size_t size, int timeoutMs, size_t* sent) {
    const Deadline deadline(timeoutMs);
    const char* data = static_cast<const char*>(bytes);
    size_t done = 0;
    // The result when the loop runs to its end. With size 0 that is 0 at once, even on a closed
    // connection.
    long result = static_cast<long>(size);
    while (done < size) {
        if (closed_) {
            result = kSocketClosed;
            break;
        }
        SocketStep step = SocketStep::Failed;
        const long n = SendSome(data + done, size - done, &step);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && step == SocketStep::Retry) continue;
        if (n < 0 && step == SocketStep::Failed) {
            result = closed_ ? kSocketClosed : kSocketFailed;
            break;
        }
        // Reached when nothing could be sent for now, which includes a count of 0.
        const SocketWait wait = WaitFor(true, deadline);
        if (closed_) {
            result = kSocketClosed;
            break;
        }
        if (wait != SocketWait::Ready) {
            result = wait == SocketWait::Timeout ? kSocketTimeout : kSocketFailed;
            break;
        }
    }
    // Set on failure too: if 600 of 1000 bytes went out before the time ran out, the result is
    // kSocketTimeout and *sent is 600.
    if (sent) *sent = done;
    return result;
}

std::unique_ptr<TcpConnection> StreamListener::Accept(int timeoutMs, long* result) {
    const Deadline deadline(timeoutMs);
    // Stands for the exits that set no outcome of their own: a failed accept, and a wait that
    // ended while the listener was still open.
    long outcome = kSocketFailed;
    for (;;) {
        if (closed_) {
            outcome = kSocketClosed;
            break;
        }
        SocketStep step = SocketStep::Failed;
        if (std::unique_ptr<TcpConnection> connection = AcceptOne(&step)) {
            if (result) *result = 1;
            return connection;
        }
        if (step == SocketStep::Retry) continue;
        if (step == SocketStep::Failed) break;
        const SocketWait wait = WaitForConnection(deadline);
        if (wait == SocketWait::Timeout) {
            outcome = closed_ ? kSocketClosed : kSocketTimeout;
            break;
        }
        // When the listener was closed, the loop goes round once more and its first check reports
        // kSocketClosed.
        if (wait == SocketWait::Ended && !closed_) break;
    }
    if (result) *result = outcome;
    return nullptr;
}

long StreamListener::WaitAny(const std::vector<TcpConnection*>& connections, bool accepting, int timeoutMs,
                             std::vector<long>& ready, bool& acceptable) {
    ready.assign(connections.size(), 0);
    acceptable = false;
    if (closed_) return kSocketClosed;
    std::vector<StreamConnection*> streams(connections.size(), nullptr);
    bool now = false;  // something can be told without waiting
    for (size_t i = 0; i < connections.size(); ++i) {
        // A null entry also gives null here and is reported as failed.
        auto* stream = dynamic_cast<StreamConnection*>(connections[i]);
        if (!stream) {
            ready[i] = kSocketFailed;  // not a connection of this system's sockets
        } else if (stream->closed_) {
            ready[i] = kSocketClosed;
        } else {
            // Entries already decided stay null in streams, so its indexes keep matching those of
            // connections and ready.
            streams[i] = stream;
            continue;
        }
        now = true;
    }
    // With a result already known, the wait only polls, so that the other connections are still
    // looked at: if the second of three is closed, ready starts as 0, kSocketClosed, 0 and the
    // time limit is 0.
    const SocketWait wait = WaitForMany(streams, accepting, Deadline(now ? 0 : timeoutMs), ready, acceptable);
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i] && streams[i]->closed_) ready[i] = kSocketClosed;
    }
    // Error codes count as something to tell, so the call returns 1 and the caller finds the
    // failure in ready.
    const bool any = acceptable || std::any_of(ready.begin(), ready.end(), [](long r) { return r != 0; });
    // A closed listener overrides all results, while a wait that ended counts as failure only if
    // no entry has anything to tell.
    if (closed_ || (wait == SocketWait::Ended && !any)) {
        ready.assign(connections.size(), 0);
        acceptable = false;
        return closed_ ? kSocketClosed : kSocketFailed;
    }
    return any ? 1 : kSocketTimeout;
}

}  // namespace platform
