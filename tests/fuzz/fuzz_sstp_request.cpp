// SSTP requests: any bytes as what a client sends, split into receives of fuzzed sizes the
// way a connection delivers them, through the server's reading, header parsing, answer and
// access log, and the queued script then spoken on the main thread. Two servers (one quiet,
// one not) start once per process; each input is one connection to one of them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_program.h"
#include "net/sstp.h"
#include "platform/services.h"
#include "platform/socket.h"

namespace {

// The clients of both servers: one connection at a time, to the listener it is meant for.
class Clients : public platform::SocketFactory {
public:
    // Connects to listener `which` (in the order they were opened) with the bytes and waits
    // until the server has answered and let the connection go; the answer.
    std::string Serve(int which, std::string_view bytes, std::string_view sizes) {
        std::unique_lock<std::mutex> lock(mutex_);
        request_ = bytes;
        pieces_ = sizes;
        answer_.clear();
        waiting_ = which;
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
        return answer_;
    }

    class Connection : public platform::TcpConnection {
    public:
        explicit Connection(Clients& clients) : clients_(clients), pieces_(clients.request_, clients.pieces_) {}
        ~Connection() override {
            std::lock_guard<std::mutex> lock(clients_.mutex_);
            clients_.done_ = true;
            clients_.changed_.notify_all();
        }
        long WaitReadable(int) override { return 1; }
        long Receive(void* buffer, size_t size, int) override { return pieces_.Next(buffer, size); }
        long Send(const void* bytes, size_t size, int, size_t* sent) override {
            std::lock_guard<std::mutex> lock(clients_.mutex_);
            clients_.answer_.append(static_cast<const char*>(bytes), size);
            if (sent) *sent = size;
            return static_cast<long>(size);
        }
        void Shutdown() override {}
        void Close() override {}
        platform::Ipv4Address PeerAddress() const override { return {0x7F000001}; }
        uint16_t PeerPort() const override { return 40000; }

    private:
        Clients& clients_;
        fuzz::Pieces pieces_;
    };

    class Listener : public platform::TcpListener {
    public:
        Listener(Clients& clients, int index) : clients_(clients), index_(index) {}
        // Waits as long as it is told, as a listener does: the server asks again at once
        // after each connection, with no wait.
        std::unique_ptr<platform::TcpConnection> Accept(int timeoutMs, long* result) override {
            std::unique_lock<std::mutex> lock(clients_.mutex_);
            auto due = [this] { return closed_ || clients_.waiting_ == index_; };
            if (!clients_.changed_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), due)) {
                if (result) *result = platform::kSocketTimeout;
                return nullptr;
            }
            if (closed_) {
                if (result) *result = platform::kSocketClosed;
                return nullptr;
            }
            clients_.waiting_ = -1;
            if (result) *result = 1;
            return std::make_unique<Connection>(clients_);
        }
        // A connection is always readable (its pieces tell the rest); a client is acceptable
        // once it is this listener's turn.
        long WaitAny(const std::vector<platform::TcpConnection*>& connections, bool accepting, int timeoutMs,
                     std::vector<long>& ready, bool& acceptable) override {
            ready.assign(connections.size(), connections.empty() ? 0 : 1);
            std::unique_lock<std::mutex> lock(clients_.mutex_);
            auto due = [&] { return closed_ || !connections.empty() || (accepting && clients_.waiting_ == index_); };
            clients_.changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), due);
            acceptable = !closed_ && accepting && clients_.waiting_ == index_;
            if (closed_) return platform::kSocketClosed;
            return acceptable || !connections.empty() ? 1 : platform::kSocketTimeout;
        }
        void Close() override {
            std::lock_guard<std::mutex> lock(clients_.mutex_);
            closed_ = true;
            clients_.changed_.notify_all();
        }
        uint16_t Port() const override { return 9801; }

    private:
        Clients& clients_;
        const int index_;
        bool closed_ = false;  // under clients_.mutex_
    };

    std::unique_ptr<platform::TcpListener> Listen(platform::Ipv4Address, uint16_t, int) override {
        return std::make_unique<Listener>(*this, listeners_++);
    }
    std::unique_ptr<platform::TcpConnection> Connect(platform::Ipv4Address, uint16_t, int, long* result) override {
        if (result) *result = platform::kSocketFailed;
        return nullptr;
    }
    bool Resolve(const std::string&, platform::Ipv4Address&) override { return false; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string_view request_;
    std::string_view pieces_;  // each byte + 1 is the size of the next receive
    std::string answer_;
    int waiting_ = -1;  // the listener whose connection is due
    bool done_ = false;
    int listeners_ = 0;  // main thread only
};

// The two servers, listening as long as the process lives: the first talkative, the
// second quiet.
Clients& StartServers() {
    fuzz::FuzzProgram& program = fuzz::FuzzProgram::Get();
    static Clients* clients = new Clients();
    static SstpServer* servers[2] = {new SstpServer(), new SstpServer()};
    platform::ServiceOverride sockets(&platform::ServiceTable::sockets, clients);
    servers[0]->Restart(9801, false);
    servers[1]->Restart(9801, true);
    program.BlockNetwork();
    program.EndInput();
    return *clients;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Clients& clients = StartServers();
    if (size < 1) return 0;
    const size_t pieceCount = std::min<size_t>(data[0] % 16, size - 1);
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string answer = clients.Serve((data[0] & 0x80) != 0 ? 1 : 0,
                                             std::string_view(bytes + 1 + pieceCount, size - 1 - pieceCount),
                                             std::string_view(bytes + 1, pieceCount));
    if (answer != "SSTP/2.0 200 OK\r\n\r\n" && answer != "SSTP/2.0 400 Bad Request\r\n\r\n") std::abort();
    RunQueuedSpeech();
    fuzz::FuzzProgram::Get().EndInput();
    return 0;
}
