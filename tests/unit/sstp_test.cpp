// The SSTP server and client where the system's sockets fail: a factory that wraps the real
// one and makes chosen calls fail.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "net/sstp.h"
#include "platform/services.h"
#include "platform/socket.h"
#include "test_support.h"

using platform::Ipv4Address;
using platform::TcpConnection;
using platform::TcpListener;

namespace {

constexpr Ipv4Address kLoopback{0x7F000001};

// The switches shared by the factory and the wrappers it hands out. The accept count is atomic
// because the listener's thread lowers it while the test's thread owns the rest of the test.
struct Failures {
    bool listen = false;
    std::atomic<int> accept{0};  // accepts still to fail
    bool send = false;
    bool connect = false;
    bool resolve = false;
};

class FailingConnection : public TcpConnection {
public:
    FailingConnection(std::unique_ptr<TcpConnection> real, Failures& f) : real_(std::move(real)), f_(f) {}
    long WaitReadable(int t) override { return real_->WaitReadable(t); }
    long Receive(void* b, size_t s, int t) override { return real_->Receive(b, s, t); }
    // A failing send passes nothing on and leaves the sent count untouched, so the peer gets no
    // bytes.
    long Send(const void* b, size_t s, int t, size_t* sent) override {
        return f_.send ? platform::kSocketFailed : real_->Send(b, s, t, sent);
    }
    void Shutdown() override { real_->Shutdown(); }
    void Close() override { real_->Close(); }
    Ipv4Address PeerAddress() const override { return real_->PeerAddress(); }
    uint16_t PeerPort() const override { return real_->PeerPort(); }
    // Lets the listener reach the system's connection, which its own WaitAny needs.
    TcpConnection* Real() const { return real_.get(); }

private:
    std::unique_ptr<TcpConnection> real_;
    Failures& f_;
};

class FailingListener : public TcpListener {
public:
    FailingListener(std::unique_ptr<TcpListener> real, Failures& f) : real_(std::move(real)), f_(f) {}
    std::unique_ptr<TcpConnection> Accept(int t, long* result) override {
        // The real accept comes first, so the client is truly connected before the failure.
        // Returning null then destroys the connection, and the client sees it end without an
        // answer. A null result is passed through and does not use up one of the failures.
        auto c = real_->Accept(t, result);
        if (c && f_.accept > 0) {
            --f_.accept;
            if (result) *result = platform::kSocketFailed;
            return nullptr;
        }
        return c ? std::make_unique<FailingConnection>(std::move(c), f_) : nullptr;
    }
    long WaitAny(const std::vector<TcpConnection*>& connections, bool accepting, int t, std::vector<long>& ready,
                 bool& acceptable) override {
        std::vector<TcpConnection*> real;
        // The real listener can wait only on its own kind of connection. The cast holds because
        // the connections given here came from this class's Accept, and the order is kept so that
        // ready matches the caller's list.
        for (TcpConnection* c : connections) real.push_back(static_cast<FailingConnection*>(c)->Real());
        return real_->WaitAny(real, accepting, t, ready, acceptable);
    }
    void Close() override { real_->Close(); }
    uint16_t Port() const override { return real_->Port(); }

private:
    std::unique_ptr<TcpListener> real_;
    Failures& f_;
};

class FailingSockets : public platform::SocketFactory {
public:
    std::unique_ptr<TcpListener> Listen(Ipv4Address a, uint16_t p, int b) override {
        if (f.listen) return nullptr;
        auto l = platform::SystemServices().sockets->Listen(a, p, b);
        return l ? std::make_unique<FailingListener>(std::move(l), f) : nullptr;
    }
    // Connections made by a client are not wrapped. The send switch therefore affects the server's
    // side alone.
    std::unique_ptr<TcpConnection> Connect(Ipv4Address a, uint16_t p, int t, long* r) override {
        if (f.connect) return nullptr;
        return platform::SystemServices().sockets->Connect(a, p, t, r);
    }
    bool Resolve(const std::string& h, Ipv4Address& a) override {
        return !f.resolve && platform::SystemServices().sockets->Resolve(h, a);
    }
    Failures f;
};

class SstpTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The wrapping factory has to be in place before a test starts the server, or the server
        // would listen on the system's own socket.
        socketsInUse_.emplace(&platform::ServiceTable::sockets, &sockets_);
        ReopenLeaderQueue();
        port_ = FreePort();
    }
    void TearDown() override {
        // The server goes first, since destroying it joins its thread, which uses the sockets
        // until then. Only after that may the factory be taken out of use.
        server_.reset();
        ShutdownLeaderQueue();
        socketsInUse_.reset();
        AppFixture::TearDown();
    }
    static int FreePort() {
        // Port 0 makes the system choose a free port. The listener is closed on return, so the
        // server can take that port. The system's factory is used directly, so the failure
        // switches have no say here.
        auto l = platform::SystemServices().sockets->Listen(kLoopback, 0, 1);
        return l ? l->Port() : 0;
    }
    // A request as a client sends it; returns the answer.
    std::string Exchange(const std::string& request) {
        // Goes around the failing factory, so a test can break the server's side and still have a
        // working client.
        auto c = platform::SystemServices().sockets->Connect(kLoopback, static_cast<uint16_t>(port_), 5000);
        if (!c) return "<no connection>";
        c->Send(request.data(), request.size(), 5000);
        std::string answer;
        char buffer[256];
        // Reading goes on until the peer closes, an error occurs or ten seconds pass without data.
        // An empty answer therefore means that nothing was sent back.
        long n;
        while ((n = c->Receive(buffer, sizeof buffer, 10000)) > 0) answer.append(buffer, static_cast<size_t>(n));
        return answer;
    }
    std::string AccessLog() { return test_support::ReadBytes(Path("log/Access.log")); }

    FailingSockets sockets_;
    std::optional<platform::ServiceOverride<platform::SocketFactory*>> socketsInUse_;
    std::unique_ptr<SstpServer> server_ = std::make_unique<SstpServer>();
    int port_ = 0;
};

}  // namespace

TEST_F(SstpTest, AFailedListenIsAFailureAndTheNextRestartTriesAgain) {
    sockets_.f.listen = true;
    log_.clear();
    server_->Restart(port_, true);
    EXPECT_EQ(log_, (std::vector<std::string>{" -> Begining Listen port " + std::to_string(port_) + " (SSTP).",
                                              " -> Failure"}));
    // Zero stands for not listening. The failed port must not be remembered as open, or the second
    // Restart with the same port would have nothing to do.
    EXPECT_EQ(server_->ListeningPort(), 0);
    sockets_.f.listen = false;
    log_.clear();
    server_->Restart(port_, true);
    EXPECT_EQ(log_, std::vector<std::string>{" -> Begining Listen port " + std::to_string(port_) + " (SSTP)."});
    EXPECT_EQ(server_->ListeningPort(), port_);
    EXPECT_EQ(Exchange("\r\n"), "SSTP/2.0 200 OK\r\n\r\n");
}

TEST_F(SstpTest, AFailedSendIsLoggedAsMinusOne) {
    sockets_.f.send = true;
    server_->Restart(port_, true);
    EXPECT_EQ(Exchange("Script: x\r\n"), "");
    // The entry is written by the server's side, possibly after the client has already seen the
    // connection end, so the test has to wait for it.
    ASSERT_TRUE(test_support::WaitFor([&] { return !AccessLog().empty(); }));
    const std::string line = AccessLog();
    EXPECT_EQ(line.substr(0, 15), "127.0.0.1 - - [");
    // The last ten characters are the status and the byte count with CR LF. The status stays 200
    // although the answer never went out, and the count of -1 shows the failure.
    EXPECT_EQ(line.substr(line.size() - 10), "] 200 -1\r\n");
}

TEST_F(SstpTest, AFailedAcceptIsLoggedAndTheServiceGoesOn) {
    sockets_.f.accept = 2;
    server_->Restart(port_, true);
    log_.clear();  // from here the listener thread alone logs, until the join
    // The connections whose accept fails are dropped; the next one is served.
    EXPECT_EQ(Exchange("\r\n"), "");
    EXPECT_EQ(Exchange("\r\n"), "");
    EXPECT_EQ(Exchange("\r\n"), "SSTP/2.0 200 OK\r\n\r\n");
    server_.reset();  // joins the thread
    const std::string closing = " -> Closing port " + std::to_string(port_) + " (SSTP).";
    const std::string failed = "SSTP: accepting a connection failed; the service goes on.";
    // Two accepts failed, but the message is expected once, before the closing line.
    EXPECT_EQ(log_, (std::vector<std::string>{failed, closing}));
}

TEST_F(SstpTest, ClientFailuresBeforeTheRequestSendNothing) {
    server_->Restart(port_, true);
    // Round 0 makes the connect fail and round 1 the name lookup, with the other one working. The
    // client must return false and log nothing either way.
    for (int which = 0; which < 2; ++which) {
        sockets_.f.connect = which == 0;
        sockets_.f.resolve = which == 1;
        log_.clear();
        SstpClient client;
        EXPECT_FALSE(client.SendSstp("127.0.0.1", port_, "x", "y", "me")) << which;
        EXPECT_TRUE(log_.empty()) << which;
    }
    // The server was running all the time, so an empty access log shows that no request reached
    // it.
    EXPECT_EQ(AccessLog(), "");
}

TEST_F(SstpTest, TheClientKeepsTheAnswerLines) {
    server_->Restart(port_, true);
    SstpClient client;
    ASSERT_TRUE(client.SendSstp("127.0.0.1", port_, "", "", ""));
    // Asserted rather than expected, since the lines are read by index below. The empty line after
    // the status counts as a line of its own.
    ASSERT_EQ(client.answerLines.Count(), 3);
    EXPECT_EQ(client.answerLines.GetString(0), "SSTP/2.0 200 OK");
    EXPECT_EQ(client.answerLines.GetString(1), "");
}
