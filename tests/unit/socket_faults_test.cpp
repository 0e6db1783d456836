// Socket calls failing one at a time, through a socket factory whose peers are scripted:
// the SSTP server, sendsstp and wget each meet one failing call (accept, a wait or a
// receive at every piece, the peer ending or falling silent, send, shutdown, close,
// connect, resolve). None crashes or hangs, each failure is one clear log line, nothing
// cut short is used, and the next request is served.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "net/sstp.h"
#include "platform/services.h"
#include "platform/socket.h"
#include "test_support.h"

namespace {

using Lines = std::vector<std::string>;
using platform::Ipv4Address;
using platform::TcpConnection;
using platform::TcpListener;

enum class Call {
    kNone,
    kAccept,
    kWaitReadable,   // fails from the piece on
    kReceive,        // fails from the piece on
    kPeerEnds,       // the peer ends the stream in order before the piece
    kReceiveSilent,  // the receive's time-out passes before the piece
    kSend,
    kShutdown,  // has no effect
    kClose,     // has no effect, on connections and the listener alike
    kConnect,
    kResolve,
};

struct Fault {
    Call call = Call::kNone;
    size_t piece = 0;
};

class ScriptedSockets;

// The far end of one connection: sends its pieces, one receive each, and keeps what it gets.
class ScriptedConnection : public TcpConnection {
public:
    ScriptedConnection(ScriptedSockets& owner, std::vector<std::string> pieces, Fault fault)
        : owner_(owner), pieces_(std::move(pieces)), fault_(fault) {}
    ~ScriptedConnection() override;

    long WaitReadable(int) override {
        if (closed_) return platform::kSocketClosed;
        if (fault_.call == Call::kWaitReadable && next_ >= fault_.piece) return platform::kSocketFailed;
        return 1;
    }
    long Receive(void* buffer, size_t size, int) override {
        if (closed_) return platform::kSocketClosed;
        if (next_ >= fault_.piece) {
            if (fault_.call == Call::kReceive) return platform::kSocketFailed;
            if (fault_.call == Call::kPeerEnds) return 0;
            if (fault_.call == Call::kReceiveSilent) return platform::kSocketTimeout;
        }
        if (next_ >= pieces_.size()) return 0;
        const std::string& piece = pieces_[next_];
        const size_t n = std::min(size, piece.size() - offset_);
        piece.copy(static_cast<char*>(buffer), n, offset_);
        offset_ += n;
        if (offset_ == piece.size()) {
            ++next_;
            offset_ = 0;
        }
        return static_cast<long>(n);
    }
    long Send(const void* bytes, size_t size, int, size_t* sent) override {
        if (sent) *sent = 0;
        if (closed_) return platform::kSocketClosed;
        if (fault_.call == Call::kSend) return platform::kSocketFailed;
        got_.append(static_cast<const char*>(bytes), size);
        if (sent) *sent = size;
        return static_cast<long>(size);
    }
    void Shutdown() override {}
    void Close() override {
        if (fault_.call != Call::kClose) closed_ = true;
    }
    Ipv4Address PeerAddress() const override { return {0x7F000001}; }
    uint16_t PeerPort() const override { return 40000; }

private:
    ScriptedSockets& owner_;
    std::vector<std::string> pieces_;
    Fault fault_;
    size_t next_ = 0;    // the piece the next receive takes from
    size_t offset_ = 0;  // into it
    std::string got_;
    std::atomic<bool> closed_{false};
};

// Clients that connect to the listener one after the other, and the server that every
// outgoing connection reaches.
class ScriptedSockets : public platform::SocketFactory {
public:
    struct Peer {
        std::vector<std::string> pieces;
        Fault fault;
    };

    // Server side: the clients that will connect, in turn.
    void Queue(std::vector<Peer> clients) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Peer& client : clients) waiting_.push_back(std::move(client));
        changed_.notify_all();
    }
    // Client side: the answer of the server that Connect reaches, and the fault.
    void Answer(Peer server) {
        std::lock_guard<std::mutex> lock(mutex_);
        server_ = std::move(server);
    }
    // What each finished connection was sent, in the order they finished; waits (bounded)
    // until there are `count`.
    Lines Finished(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return finished_.size() >= count; });
        return finished_;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.clear();
        server_ = {};
        finished_.clear();
    }
    void Done(const std::string& got) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.push_back(got);
        changed_.notify_all();
    }

    class Listener : public TcpListener {
    public:
        explicit Listener(ScriptedSockets& owner) : owner_(owner) {}
        std::unique_ptr<TcpConnection> Accept(int timeoutMs, long* result) override {
            std::unique_lock<std::mutex> lock(owner_.mutex_);
            auto ready = [&] { return closed_ || !owner_.waiting_.empty(); };
            if (timeoutMs < 0) {
                owner_.changed_.wait(lock, ready);
            } else {
                owner_.changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
            }
            long outcome = closed_ ? platform::kSocketClosed : platform::kSocketTimeout;
            std::unique_ptr<TcpConnection> connection;
            if (!closed_ && !owner_.waiting_.empty()) {
                Peer peer = std::move(owner_.waiting_.front());
                owner_.waiting_.pop_front();
                if (peer.fault.call == Call::kAccept) {
                    owner_.finished_.push_back("<not accepted>");
                    owner_.changed_.notify_all();
                    outcome = platform::kSocketFailed;
                } else {
                    closeHasNoEffect_ = closeHasNoEffect_ || peer.fault.call == Call::kClose;
                    connection = std::make_unique<ScriptedConnection>(owner_, std::move(peer.pieces), peer.fault);
                    outcome = 1;
                }
            }
            if (result) *result = outcome;
            return connection;
        }
        // The scripted connections are always ready (their receives tell what happens); a
        // client is acceptable while one waits.
        long WaitAny(const std::vector<TcpConnection*>& connections, bool accepting, int timeoutMs,
                     std::vector<long>& ready, bool& acceptable) override {
            ready.assign(connections.size(), 0);
            acceptable = false;
            for (size_t i = 0; i < connections.size(); ++i) ready[i] = connections[i]->WaitReadable(0);
            std::unique_lock<std::mutex> lock(owner_.mutex_);
            auto any = [&] { return closed_ || !connections.empty() || (accepting && !owner_.waiting_.empty()); };
            owner_.changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), any);
            if (closed_) {
                ready.assign(connections.size(), 0);
                return platform::kSocketClosed;
            }
            acceptable = accepting && !owner_.waiting_.empty();
            return acceptable || !connections.empty() ? 1 : platform::kSocketTimeout;
        }
        void Close() override {
            std::lock_guard<std::mutex> lock(owner_.mutex_);
            if (closeHasNoEffect_) return;
            closed_ = true;
            owner_.changed_.notify_all();
        }
        uint16_t Port() const override { return 9801; }

    private:
        ScriptedSockets& owner_;
        bool closed_ = false;            // under the owner's mutex
        bool closeHasNoEffect_ = false;  // under the owner's mutex: set by a client that asks for it
    };

    std::unique_ptr<TcpListener> Listen(Ipv4Address, uint16_t, int) override {
        return std::make_unique<Listener>(*this);
    }
    std::unique_ptr<TcpConnection> Connect(Ipv4Address, uint16_t, int, long* result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (result) *result = server_.fault.call == Call::kConnect ? platform::kSocketFailed : 1;
        if (server_.fault.call == Call::kConnect) return nullptr;
        return std::make_unique<ScriptedConnection>(*this, server_.pieces, server_.fault);
    }
    bool Resolve(const std::string&, Ipv4Address& address) override {
        std::lock_guard<std::mutex> lock(mutex_);
        address = {0x7F000001};
        return server_.fault.call != Call::kResolve;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Peer> waiting_;
    Peer server_;
    Lines finished_;
};

ScriptedConnection::~ScriptedConnection() { owner_.Done(got_); }

class SocketFaultsTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        socketsInUse_.emplace(&platform::ServiceTable::sockets, &sockets_);
    }
    void TearDown() override {
        socketsInUse_.reset();
        AppFixture::TearDown();
    }
    // The lines logged after the one equal to `from`, up to (without) `to` if given.
    Lines Between(const Lines& log, const std::string& from, const std::string& to = "") {
        auto begin = std::find(log.begin(), log.end(), from);
        if (begin == log.end()) return {"<no line '" + from + "'>"};
        auto end = to.empty() ? log.end() : std::find(begin + 1, log.end(), to);
        return Lines(begin + 1, end);
    }
    ScriptedSockets sockets_;
    std::optional<platform::ServiceOverride<platform::SocketFactory*>> socketsInUse_;
};

// The status and byte count at the end of each Access.log line.
Lines AccessOutcomes(const std::string& log) {
    Lines out;
    for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = log.substr(at, end - at);
        out.push_back(line.substr(line.rfind("] ") + 2));
    }
    return out;
}

TEST_F(SocketFaultsTest, TheServerLogsEachFailureAndServesTheNextRequest) {
    // Three pieces, the request complete with the last.
    const std::vector<std::string> request = {"SEND SSTP/2.0\r\nSend", "er: a\r\nScript: fir", "st\r\n"};
    const std::string ok = "SSTP/2.0 200 OK\r\n\r\n";
    const std::string bad = "SSTP/2.0 400 Bad Request\r\n\r\n";
    const std::string readFailed = "SSTP: the connection from 127.0.0.1 failed while its request was read.";
    const std::string acceptFailed = "SSTP: accepting a connection failed; the service goes on.";
    const struct {
        const char* name;
        Fault fault;
        std::string line;     // the one failure line ("" for none); a client's own only when not quiet
        std::string answer;   // what the first client gets
        Lines access;         // the Access.log outcomes of both clients
        bool played;          // the first client's script is played
    } cases[] = {
        {"no fault", {}, "", ok, {"200 19", "200 19"}, true},
        {"accept", {Call::kAccept}, acceptFailed, "<not accepted>", {"200 19"}, false},
        {"wait, first piece", {Call::kWaitReadable, 0}, readFailed, bad, {"400 28", "200 19"}, false},
        {"wait, second piece", {Call::kWaitReadable, 1}, readFailed, bad, {"400 28", "200 19"}, false},
        {"wait, last piece", {Call::kWaitReadable, 2}, readFailed, bad, {"400 28", "200 19"}, false},
        {"receive, first piece", {Call::kReceive, 0}, readFailed, bad, {"400 28", "200 19"}, false},
        {"receive, second piece", {Call::kReceive, 1}, readFailed, bad, {"400 28", "200 19"}, false},
        {"receive, last piece", {Call::kReceive, 2}, readFailed, bad, {"400 28", "200 19"}, false},
        {"send", {Call::kSend}, "SSTP: the answer to 127.0.0.1 could not be sent.", "", {"200 -1", "200 19"}, true},
        {"shutdown", {Call::kShutdown}, "", ok, {"200 19", "200 19"}, true},
        // Stop ends the listener thread although closing releases nothing.
        {"close", {Call::kClose}, "", ok, {"200 19", "200 19"}, true},
    };
    ReopenLeaderQueue();
    for (const bool quiet : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
            std::filesystem::remove(Path("log/Access.log"));
            SstpServer server;
            server.Restart(9801, quiet);
            log_.clear();
            // The clients come once the log is clear: from here the listener thread alone
            // logs, until Stop has joined it. The second once the first is done with.
            sockets_.Queue({{request, c.fault}});
            sockets_.Finished(1);
            sockets_.Queue({{{"SEND SSTP/2.0\r\nScript: next\r\n"}, {}}});
            const Lines got = sockets_.Finished(2);
            server.Stop();
            Lines failures;
            for (const std::string& line : log_)
                if (line.rfind("SSTP: ", 0) == 0) failures.push_back(line);
            EXPECT_EQ(failures, c.line.empty() || (quiet && c.line != acceptFailed) ? Lines{} : Lines{c.line});
            EXPECT_EQ(log_.back(), " -> Closing port 9801 (SSTP).");
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0], c.answer);
            EXPECT_EQ(got[1], ok);
            EXPECT_EQ(AccessOutcomes(test_support::ReadBytes(Path("log/Access.log"))), c.access);
            log_.clear();
            RunQueuedSpeech();
            Lines said;
            for (const std::string& line : log_)
                if (line.rfind("say ", 0) == 0) said.push_back(line);
            EXPECT_EQ(said, c.played ? (Lines{"say first", "say next"}) : (Lines{"say next"}));
            sockets_.Reset();
        }
    }
    ShutdownLeaderQueue();
}

TEST_F(SocketFaultsTest, SendSstpLogsEachFailureAndTheNextRequestGoesThrough) {
    const std::vector<std::string> answer = {"SSTP/2.0 20", "0 OK\r\n", "\r\n"};
    const std::string failed = " -> The connection failed while the answer was read; the answer is what arrived.";
    const Lines whole = {"In {", "SSTP/2.0 200 OK", "}"};
    const struct {
        const char* name;
        Fault fault;
        Lines log;  // after "Waiting Server Response.", or all of it when that is not logged
    } cases[] = {
        {"no fault", {}, whole},
        {"resolve", {Call::kResolve}, {"Time out"}},
        {"connect", {Call::kConnect}, {"Time out"}},
        {"send", {Call::kSend}, {" -> The request could not be sent.", "Time out"}},
        {"receive, first piece", {Call::kReceive, 0}, {failed, "In {", "}"}},
        {"receive, second piece", {Call::kReceive, 1}, {failed, "In {", "SSTP/2.0 20", "}"}},
        {"receive, last piece", {Call::kReceive, 2}, {failed, "In {", "SSTP/2.0 200 OK", "}"}},
        {"silent, second piece", {Call::kReceiveSilent, 1},
         {" -> The answer took longer than 10 s; the answer is what arrived.", "In {", "SSTP/2.0 20", "}"}},
        {"peer ends, second piece", {Call::kPeerEnds, 1}, {"In {", "SSTP/2.0 20", "}"}},
        {"shutdown", {Call::kShutdown}, whole},
        {"close", {Call::kClose}, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sockets_.Reset();
        sockets_.Answer({answer, c.fault});
        const Lines log = Run("sendsstp 127.0.0.1 9801 hi there");
        const bool sent = std::find(log.begin(), log.end(), "Waiting Server Response.") != log.end();
        EXPECT_EQ(sent ? Between(log, "Waiting Server Response.") : log, c.log);
    }
    sockets_.Reset();
    sockets_.Answer({answer, {}});
    EXPECT_EQ(Between(Run("sendsstp 127.0.0.1 9801 hi there"), "Waiting Server Response."), whole);
}

TEST_F(SocketFaultsTest, WgetWritesOnlyWholeBodies) {
    std::string body(9000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    const std::string status = "HTTP/1.0 200 OK\r\n";
    const std::string framed = status + "Content-Length: 9000\r\n\r\n";
    const std::string chunked = status + "Transfer-Encoding: chunked\r\n\r\n";
    const std::vector<std::string> sized = {framed, body.substr(0, 3000), body.substr(3000, 3000), body.substr(6000)};
    const std::vector<std::string> unsized = {status + "\r\n", body.substr(0, 3000), body.substr(3000)};
    const std::vector<std::string> chunks = {chunked, "5;x=y\r\nhello\r\n", "6\r\n world\r\n", "0\r\n\r\n"};
    const std::string out = " -> Out -> GET /f HTTP/1.0";
    const std::string wait = " -> Waiting Server Response.";
    const std::string in = " -> In -> HTTP/1.0 200 OK";
    const std::string failure = " -> Failure";
    auto failedAfter = [](size_t bytes) {
        return " -> The connection failed after " + std::to_string(bytes) + " bytes of the answer; it is not used.";
    };
    const std::string old = "the old file";
    const struct {
        const char* name;
        std::vector<std::string> answer;
        Fault fault;
        Lines log;  // between "Getting HTTP Resource." and "Starting Interupt Thread."
        std::string file;
    } cases[] = {
        {"whole, with a length", sized, {}, {out, wait, in}, body},
        {"whole, until the end", unsized, {}, {out, wait, in}, body},
        {"whole, chunked", chunks, {}, {out, wait, in}, "hello world"},
        {"receive fails before the header", sized, {Call::kReceive, 0}, {out, wait, failedAfter(0), failure}, old},
        {"receive fails after the header", sized, {Call::kReceive, 1},
         {out, wait, failedAfter(framed.size()), failure}, old},
        {"receive fails after 3000", sized, {Call::kReceive, 2},
         {out, wait, failedAfter(framed.size() + 3000), failure}, old},
        {"receive fails after 6000", sized, {Call::kReceive, 3},
         {out, wait, failedAfter(framed.size() + 6000), failure}, old},
        {"ends short of its length", sized, {Call::kPeerEnds, 2},
         {out, wait, " -> The answer ended after 3000 of the 9000 body bytes it announced; it is not used.", failure},
         old},
        {"falls silent short of its length", sized, {Call::kReceiveSilent, 3},
         {out, wait,
          " -> The server sent nothing for 10 s after 6000 of the 9000 body bytes it announced; it is not used.",
          failure},
         old},
        {"ends before the last chunk", chunks, {Call::kPeerEnds, 3},
         {out, wait, " -> The answer ended before the last piece of its chunked body; it is not used.", failure}, old},
        {"malformed chunks", {chunked, "5\r\nhello!!0\r\n\r\n"}, {},
         {out, wait, " -> The chunked body of the answer is malformed; it is not used.", failure}, old},
        // Without framing the end of the stream is the end of the body.
        {"ends, no length", unsized, {Call::kPeerEnds, 2}, {out, wait, in}, body.substr(0, 3000)},
        {"send", sized, {Call::kSend}, {out, wait, " -> The request could not be sent.", failure}, old},
        {"connect", sized, {Call::kConnect}, {failure}, old},
        {"resolve", sized, {Call::kResolve}, {failure}, old},
        {"shutdown", sized, {Call::kShutdown}, {out, wait, in}, body},
    };
    const std::string file = Path("got/file.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::WriteBytes(file, old);
        sockets_.Reset();
        sockets_.Answer({c.answer, c.fault});
        EXPECT_EQ(Between(Run("wget http://127.0.0.1/f " + file), "Getting HTTP Resource.", "Starting Interupt Thread."),
                  c.log);
        EXPECT_TRUE(test_support::ReadBytes(file) == c.file);
        // Nothing but the file itself: no temporary is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("got")), std::filesystem::directory_iterator()),
                  1);
    }
}

}  // namespace
