// TCP sockets on the real system, on loopback ports the system chooses.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/services.h"
#include "platform/socket.h"
#include "test_support.h"

using platform::Ipv4Address;
using platform::kSocketClosed;
using platform::kSocketFailed;
using platform::kSocketTimeout;
using platform::SocketFactory;
using platform::TcpConnection;
using platform::TcpListener;

namespace {

// The value holds the first octet in the top byte: 0x7F is 127 and the lowest byte is 1, which
// makes 127.0.0.1.
constexpr Ipv4Address kLoopback{0x7F000001};

// A listener on a free loopback port, a client connected to it and the server's end.
struct Pair {
    // Members are destroyed in reverse order, so the server's end goes first, then the client, and
    // the listener last.
    std::unique_ptr<TcpListener> listener;
    std::unique_ptr<TcpConnection> client;
    std::unique_ptr<TcpConnection> server;
};

// Stops at the first step that fails and leaves the later members null, so a test that finds
// server set knows that all three exist. Connect can finish before Accept is called on the same
// thread, because the system completes the connection in the listener's queue.
Pair Connected() {
    Pair p;
    p.listener = platform::Sockets().Listen(kLoopback, 0, 4);
    if (!p.listener) return p;
    p.client = platform::Sockets().Connect(kLoopback, p.listener->Port(), 5000);
    if (p.client) p.server = p.listener->Accept(5000);
    return p;
}

// Makes a single Receive call, so a message that arrives in pieces may come back in part. A
// negative result is returned as text, such as "<-1>" for -1, so that a failed comparison shows
// the code; the end of the stream gives an empty string.
std::string ReceiveText(TcpConnection& c, size_t size = 4096, int timeoutMs = 5000) {
    std::string buffer(size, '\0');
    const long n = c.Receive(buffer.data(), buffer.size(), timeoutMs);
    if (n < 0) return "<" + std::to_string(n) + ">";
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// A port on which nothing listens (a listener's, closed again).
uint16_t FreePort() {
    // Port 0 lets the system choose. The number is read before the listener is destroyed on
    // return, and 0 comes back if listening failed.
    auto listener = platform::Sockets().Listen(kLoopback, 0, 1);
    return listener ? listener->Port() : 0;
}

// Puts a bound of ten seconds on a call that should have been released. Tests assert this before
// get(), which by itself would wait without limit.
template <typename T>
bool Finishes(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace

TEST(SocketAddresses, ParseAndFormat) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    // The refused texts cover an octet above 255, too few and too many parts, spaces at either
    // end, an empty part, a part of four digits, a sign, and names.
    const std::vector<Case> cases = {
        {"127.0.0.1", true, 0x7F000001}, {"0.0.0.0", true, 0},          {"255.255.255.255", true, 0xFFFFFFFF},
        {"10.1.2.3", true, 0x0A010203},  {"256.0.0.1", false, 0},       {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},         {"1.2.3.4 ", false, 0},        {" 1.2.3.4", false, 0},
        {"1..3.4", false, 0},            {"1.2.3.0004", false, 0},      {"a.b.c.d", false, 0},
        {"", false, 0},                  {"-1.2.3.4", false, 0},        {"localhost", false, 0},
    };
    for (const Case& c : cases) {
        // 42 is a marker: a refused text must leave the output as it was, which the else branch
        // checks.
        Ipv4Address address{42};
        EXPECT_EQ(platform::ParseIpv4(c.text, address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address.value, c.value) << c.text;
            // The round trip can be exact because no accepted text in the table has leading zeros.
            EXPECT_EQ(platform::FormatIpv4(address), c.text);
        } else {
            EXPECT_EQ(address.value, 42u) << c.text;
        }
    }
}

TEST(SocketAddresses, ResolveTakesDottedAddressesAndLooksUpNames) {
    Ipv4Address address;
    ASSERT_TRUE(platform::Sockets().Resolve("127.0.0.2", address));
    EXPECT_EQ(address.value, 0x7F000002u);
    ASSERT_TRUE(platform::Sockets().Resolve("localhost", address));
    // Only the top octet is compared, since a system may map the name to another address in
    // 127.x.x.x: 0x7F000001 >> 24 is 127.
    EXPECT_EQ(address.value >> 24, 127u);
    EXPECT_FALSE(platform::Sockets().Resolve("", address));
    // The explicit length of 10 (5 + 1 + 4) keeps the zero byte inside the string. A look-up that
    // stopped at that byte would ask for "local" instead of refusing the name.
    EXPECT_FALSE(platform::Sockets().Resolve(std::string("local\0host", 10), address));
}

TEST(Sockets, BytesGoBothWaysAndBothEndsKnowTheirPeer) {
    Pair p = Connected();
    ASSERT_TRUE(p.server);
    EXPECT_EQ(p.server->PeerAddress(), kLoopback);
    // The system picks the client's own port, so the test can only require that it is known; the
    // client's peer port on the other hand must be the listener's.
    EXPECT_NE(p.server->PeerPort(), 0);
    EXPECT_EQ(p.client->PeerAddress(), kLoopback);
    EXPECT_EQ(p.client->PeerPort(), p.listener->Port());

    EXPECT_EQ(p.client->Send("hello", 5, 1000), 5);
    EXPECT_EQ(p.server->WaitReadable(5000), 1);
    EXPECT_EQ(ReceiveText(*p.server), "hello");
    // The length of 3 is given so that the zero byte travels as data. The temporary string lives
    // until the whole statement ends, which covers the Send.
    EXPECT_EQ(p.server->Send(std::string("a\0b", 3).data(), 3, 1000), 3);
    EXPECT_EQ(ReceiveText(*p.client), std::string("a\0b", 3));
    // Receive takes no more than asked; the rest stays for the next call.
    EXPECT_EQ(p.client->Send("abcdef", 6, 1000), 6);
    std::string got;
    while (got.size() < 6) {
        // TCP keeps no message borders, so the six bytes may come as 4 and 2 or in smaller pieces.
        // The loop joins them and checks only the upper limit of each piece.
        const std::string piece = ReceiveText(*p.server, 4);
        ASSERT_LE(piece.size(), 4u) << piece;
        // An empty piece means the end of the stream; without this check the loop would spin
        // forever, as got would stop growing.
        ASSERT_FALSE(piece.empty());
        got += piece;
    }
    EXPECT_EQ(got, "abcdef");
}

TEST(Sockets, TimeoutsEndsAndFailuresAreToldApart) {
    Pair p = Connected();
    ASSERT_TRUE(p.server);
    char byte;
    // The client has sent nothing yet, so each wait must run out. A timeout of 0 asks for the
    // present state without waiting and gives the same code.
    EXPECT_EQ(p.server->WaitReadable(50), kSocketTimeout);
    EXPECT_EQ(p.server->Receive(&byte, 1, 50), kSocketTimeout);
    EXPECT_EQ(p.server->Receive(&byte, 1, 0), kSocketTimeout);
    EXPECT_EQ(p.listener->Accept(50).get(), nullptr);
    // Starts at 0 so that the check below proves that Accept wrote the reason. The pointer alone
    // can't tell a timeout from a failure.
    long result = 0;
    EXPECT_EQ(p.listener->Accept(0, &result).get(), nullptr);
    EXPECT_EQ(result, kSocketTimeout);

    // An orderly end: data first, then 0, also once more.
    EXPECT_EQ(p.client->Send("last", 4, 1000), 4);
    p.client->Shutdown();
    EXPECT_EQ(ReceiveText(*p.server), "last");
    // The end of the stream counts as readable too, so a waiting server wakes and learns of the
    // end from Receive, which returns 0.
    EXPECT_EQ(p.server->WaitReadable(5000), 1);
    EXPECT_EQ(p.server->Receive(&byte, 1, 5000), 0);
    EXPECT_EQ(p.server->Receive(&byte, 1, 5000), 0);
    // The client has shut down its own sending side, so this must fail; the test asks for a
    // negative result and not for a particular code.
    EXPECT_LT(p.client->Send("x", 1, 1000), 0);

    // A reset (the peer went away with unread data) is a failure, not an end.
    Pair q = Connected();
    ASSERT_TRUE(q.server);
    ASSERT_EQ(q.client->Send("unread", 6, 1000), 6);
    ASSERT_EQ(q.server->WaitReadable(5000), 1);  // arrived, and left unread
    q.server.reset();
    // A reset also makes the connection readable. The wait reports only that Receive won't block,
    // and Receive then tells the failure from data or an end.
    EXPECT_EQ(q.client->WaitReadable(5000), 1);
    // Under Wine a close with data left unread reaches the peer as an orderly end.
    EXPECT_EQ(q.client->Receive(&byte, 1, 5000), test_support::RunningUnderWine() ? 0 : kSocketFailed);
}

TEST(Sockets, SendWaitsForRoomAndReportsWhatWentOut) {
    Pair p = Connected();
    ASSERT_TRUE(p.server);
    // Far more than the socket buffers hold while the peer reads nothing.
    const std::string big(64 << 20, 'x');
    size_t sent = 0;
    // On a timeout the return value is the code, so the bytes already handed over are known only
    // through sent. A caller that wants to go on must continue from there.
    EXPECT_EQ(p.client->Send(big.data(), big.size(), 200, &sent), kSocketTimeout);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, big.size());

    // A reader on the far end lets a large send finish in many pieces.
    Pair q = Connected();
    ASSERT_TRUE(q.server);
    const std::string block(4 << 20, 'y');
    // Reads at most 65536 bytes a time, so the 4 MiB block (4194304 bytes) takes at least 64
    // calls. Reading has to run on its own thread because the Send below blocks until enough has
    // been taken.
    auto reader = std::async(std::launch::async, [&] {
        size_t total = 0;
        std::vector<char> buffer(65536);
        while (total < block.size()) {
            const long n = q.server->Receive(buffer.data(), buffer.size(), 5000);
            // An end, timeout or failure stops the reader, so the thread finishes anyway and the
            // short total shows up in the last comparison.
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        return total;
    });
    // On success the full count comes back both as the result and in sent.
    EXPECT_EQ(q.client->Send(block.data(), block.size(), 10000, &sent), static_cast<long>(block.size()));
    EXPECT_EQ(sent, block.size());
    ASSERT_TRUE(Finishes(reader));
    EXPECT_EQ(reader.get(), block.size());
}

TEST(Sockets, CloseReleasesEveryBlockedCall) {
    Pair p = Connected();
    ASSERT_TRUE(p.server);
    char byte;
    // Gives 1 if a connection arrived and the reported code otherwise, so one number tells both
    // outcomes apart. A timeout of -1 waits without limit: only Close can end it here.
    auto accepting = std::async(std::launch::async, [&] {
        long result = 0;
        const bool got = p.listener->Accept(-1, &result) != nullptr;
        return got ? 1L : result;
    });
    // The waits are on different connections: a connection's Close ends its stream, which
    // would wake a wait at the other end of the same connection.
    Pair r = Connected();
    ASSERT_TRUE(r.server);
    auto receiving = std::async(std::launch::async, [&] { return p.server->Receive(&byte, 1, -1); });
    auto waiting = std::async(std::launch::async, [&] { return r.client->WaitReadable(-1); });
    // Declared before the future that sends it, so the buffer outlives the thread that reads from
    // it.
    const std::string big(64 << 20, 'x');
    Pair q = Connected();
    ASSERT_TRUE(q.server);
    // Nothing reads from q.server, so this send fills the socket buffers and then blocks for good.
    auto sending = std::async(std::launch::async, [&] { return q.client->Send(big.data(), big.size(), -1); });
    // Shows that Accept is still waiting after 100 ms, so the Close below meets a call under way.
    EXPECT_EQ(accepting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    // Close only ends the calls; the objects themselves must stay alive until the threads have
    // left them, which is why nothing is reset here.
    p.listener->Close();
    p.server->Close();
    r.client->Close();
    q.client->Close();
    ASSERT_TRUE(Finishes(accepting) && Finishes(receiving) && Finishes(waiting) && Finishes(sending));
    EXPECT_EQ(accepting.get(), kSocketClosed);
    EXPECT_EQ(receiving.get(), kSocketClosed);
    EXPECT_EQ(waiting.get(), kSocketClosed);
    EXPECT_EQ(sending.get(), kSocketClosed);
    // And every later call returns at once.
    EXPECT_EQ(p.listener->Accept(-1).get(), nullptr);
    // With no limit on the wait, a call that ignored the closed state would hang the test here.
    EXPECT_EQ(p.server->Receive(&byte, 1, -1), kSocketClosed);
    EXPECT_EQ(p.server->Send("x", 1, -1), kSocketClosed);
    EXPECT_EQ(p.server->WaitReadable(-1), kSocketClosed);
}

TEST(Sockets, ListenAndConnectFailures) {
    auto first = platform::Sockets().Listen(kLoopback, 0, 1);
    ASSERT_TRUE(first);
    EXPECT_FALSE(platform::Sockets().Listen(kLoopback, first->Port(), 1)) << "port in use";
    // Copied before the reset, because the listener can't be asked for its port afterwards.
    const uint16_t port = first->Port();
    first.reset();
    // A closed listener's port can be listened on again at once.
    EXPECT_TRUE(platform::Sockets().Listen(kLoopback, port, 1));

    long result = 0;
    EXPECT_FALSE(platform::Sockets().Connect(kLoopback, FreePort(), 5000, &result)) << "refused";
    EXPECT_EQ(result, kSocketFailed);
    // Port 0 is no port to connect to and must be reported as a failure, not as a timeout.
    EXPECT_FALSE(platform::Sockets().Connect(kLoopback, 0, 5000, &result));
    EXPECT_EQ(result, kSocketFailed);
}

TEST(Sockets, ConnectGivesUpWhenTheBacklogIsFull) {
    // A listener that never accepts: once its queue is full, new connections hang.
    auto listener = platform::Sockets().Listen(kLoopback, 0, 1);
    ASSERT_TRUE(listener);
    std::vector<std::unique_ptr<TcpConnection>> queued;
    long result = 1;
    // The number of connections a backlog of 1 lets in differs between systems, so the loop goes
    // on until one fails, 32 at most. It relies on result being 1 after each success.
    for (int i = 0; i < 32 && result == 1; ++i) {
        auto c = platform::Sockets().Connect(kLoopback, listener->Port(), 300, &result);
        // Keeps the clients open while the queue fills.
        if (c) queued.push_back(std::move(c));
    }
    EXPECT_EQ(result, kSocketTimeout);
    EXPECT_FALSE(queued.empty());
}

TEST(Sockets, OneWaitTellsWhichConnectionsAreReadyAndWhenOneCanBeAccepted) {
    Pair p = Connected();
    ASSERT_TRUE(p.server);
    // Never accepted so far, so it stays in the listener's queue through the two waits that
    // follow.
    auto second = platform::Sockets().Connect(kLoopback, p.listener->Port(), 5000);
    ASSERT_TRUE(second);
    std::vector<long> ready;
    bool acceptable = true;
    std::vector<TcpConnection*> waits = {p.server.get()};
    // The second client waits to be accepted; the first has sent nothing.
    EXPECT_EQ(p.listener->WaitAny(waits, false, 100, ready, acceptable), kSocketTimeout);
    // ready gets one entry for each connection passed, in the same order, with 0 for one that has
    // nothing to report.
    EXPECT_EQ(ready, std::vector<long>{0});
    EXPECT_FALSE(acceptable);
    EXPECT_EQ(p.listener->WaitAny(waits, true, 5000, ready, acceptable), 1);
    EXPECT_EQ(ready, std::vector<long>{0});
    EXPECT_TRUE(acceptable);
    // The wait has just said that one can be accepted, so no further waiting is needed. This is
    // the server's end of second.
    auto third = p.listener->Accept(0);
    ASSERT_TRUE(third);
    // Data on one, the end on another, Close on a third: each is told at once.
    ASSERT_EQ(p.client->Send("x", 1, 5000), 1);
    second->Shutdown();
    std::unique_ptr<TcpConnection> idle = platform::Sockets().Connect(kLoopback, p.listener->Port(), 5000);
    ASSERT_TRUE(idle);
    std::unique_ptr<TcpConnection> closed = p.listener->Accept(5000);
    ASSERT_TRUE(closed);
    closed->Close();
    waits = {p.server.get(), third.get(), closed.get()};
    // A wait returns as soon as one connection is ready, perhaps before the end sent by second has
    // arrived. It is repeated until entry 1 is set too; that entry is read only after a result of
    // 1.
    ASSERT_TRUE(test_support::WaitFor([&] {
        return p.listener->WaitAny(waits, true, 5000, ready, acceptable) == 1 && ready[1] != 0;
    }));
    // Data and an end both give 1, and a connection closed on this side gives its code in its own
    // entry while the wait as a whole still succeeds.
    EXPECT_EQ(ready, (std::vector<long>{1, 1, kSocketClosed}));
    EXPECT_EQ(ReceiveText(*p.server, 16, 0), "x");
    EXPECT_EQ(ReceiveText(*third, 16, 0), "");
    // Close of the listener releases a wait under way.
    waits = {p.server.get()};
    // The server's one byte was read above and no client is queued, so nothing but Close can end
    // the wait below. Enter is called just before it, and Blocked is asserted before the listener
    // is closed.
    test_support::BlockingCall waitingCall;
    auto waiting = std::async(std::launch::async, [&] {
        waitingCall.Enter();
        return p.listener->WaitAny(waits, true, -1, ready, acceptable);
    });
    ASSERT_TRUE(waitingCall.Blocked());
    p.listener->Close();
    ASSERT_TRUE(Finishes(waiting));
    EXPECT_EQ(waiting.get(), kSocketClosed);
}

TEST(Sockets, CancelConnectionsEndsEveryWaitOnAPeer) {
    auto silent = platform::Sockets().Listen(kLoopback, 0, 4);
    ASSERT_TRUE(silent);
    // Left in the queue of silent without being accepted, so nothing is ever sent to it and a
    // Receive on it has to wait.
    auto open = platform::Sockets().Connect(kLoopback, silent->Port(), 5000);
    ASSERT_TRUE(open);
    // A listener whose queue is full: a connection to it hangs while it is made.
    auto full = platform::Sockets().Listen(kLoopback, 0, 1);
    ASSERT_TRUE(full);
    std::vector<std::unique_ptr<TcpConnection>> queued;
    long result = 1;
    for (int i = 0; i < 32 && result == 1; ++i) {
        auto c = platform::Sockets().Connect(kLoopback, full->Port(), 300, &result);
        if (c) queued.push_back(std::move(c));
    }
    // The test needs this timeout: only with the queue known to be full does the next Connect hang
    // instead of succeeding.
    ASSERT_EQ(result, kSocketTimeout);
    test_support::BlockingCall receivingCall, connectingCall;
    auto receiving = std::async(std::launch::async, [&] {
        receivingCall.Enter();
        return ReceiveText(*open, 16, 30000);
    });
    long connected = 0;
    auto connecting = std::async(std::launch::async, [&] {
        connectingCall.Enter();
        return platform::Sockets().Connect(kLoopback, full->Port(), 30000, &connected) != nullptr;
    });
    ASSERT_TRUE(receivingCall.Blocked());
    ASSERT_TRUE(connectingCall.Blocked());
    // Both calls were given 30 seconds, so returning in under 5 shows that they were cancelled and
    // didn't run out.
    const auto start = std::chrono::steady_clock::now();
    platform::CancelConnections();
    ASSERT_TRUE(Finishes(receiving));
    ASSERT_TRUE(Finishes(connecting));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(receiving.get(), "<" + std::to_string(kSocketClosed) + ">");
    EXPECT_FALSE(connecting.get());
    EXPECT_EQ(connected, kSocketClosed);
    // Later connections and look-ups fail at once, until allowed again.
    Ipv4Address address;
    EXPECT_FALSE(platform::Sockets().Connect(kLoopback, silent->Port(), 5000, &result));
    EXPECT_EQ(result, kSocketClosed);
    // Refused even though a dotted address needs no look-up, so the check comes before the
    // parsing.
    EXPECT_FALSE(platform::Sockets().Resolve("127.0.0.1", address));
    // Accepted connections are their server's: this one reads the end of its cancelled peer.
    auto accepted = silent->Accept(5000);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(ReceiveText(*accepted, 16, 5000), "");
    // The cancelled state holds for the whole process, so it must be lifted here or later tests in
    // the same run couldn't connect.
    platform::AllowConnections();
    EXPECT_TRUE(platform::Sockets().Connect(kLoopback, silent->Port(), 5000));
}

TEST(Sockets, TheFactoryCanBeReplaced) {
    // Counts each call. Listen and Resolve refuse, while Connect hands over to the system's own
    // factory.
    struct Refusing : SocketFactory {
        int calls = 0;
        std::unique_ptr<TcpListener> Listen(Ipv4Address, uint16_t, int) override {
            ++calls;
            return nullptr;
        }
        std::unique_ptr<TcpConnection> Connect(Ipv4Address a, uint16_t p, int t, long* r) override {
            ++calls;
            // Goes to SystemServices() directly: platform::Sockets() would give this same object
            // while the override is in place, and the call would never end.
            return platform::SystemServices().sockets->Connect(a, p, t, r);
        }
        bool Resolve(const std::string&, Ipv4Address&) override {
            ++calls;
            return false;
        }
    } refusing;
    Ipv4Address address;
    {
        // Takes effect for this block only; its destruction brings the system's factory back,
        // which the address comparison after the block confirms.
        platform::ServiceOverride sockets(&platform::ServiceTable::sockets, &refusing);
        EXPECT_FALSE(platform::Sockets().Listen(kLoopback, 0, 1));
        EXPECT_FALSE(platform::Sockets().Resolve("127.0.0.1", address));
        EXPECT_EQ(refusing.calls, 2);
    }
    EXPECT_EQ(&platform::Sockets(), platform::SystemServices().sockets);
    EXPECT_TRUE(platform::Sockets().Listen(kLoopback, 0, 1));
}
