// SSTP requests: any bytes as what a client sends, split into receives of fuzzed sizes the
// way a connection delivers them, through the server's reading, header parsing, answer and
// access log, and the queued script then spoken on the main thread.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fuzz_program.h"
#include "net/sstp.h"
#include "platform/socket.h"

namespace {

// One client connection with the bytes, then nothing until the listener is closed.
class OneClient : public platform::SocketFactory {
public:
    std::string_view request;
    std::string_view pieces;  // each byte + 1 is the size of the next receive

    void Begin(std::string_view bytes, std::string_view sizes) {
        std::lock_guard<std::mutex> lock(mutex_);
        request = bytes;
        pieces = sizes;
        accepted_ = false;
        served_ = false;
        closed_ = false;
        answer_.clear();
    }
    // Waits until the server has answered and shut the connection down; the answer.
    std::string WaitServed() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return served_; });
        return answer_;
    }

    class Connection : public platform::TcpConnection {
    public:
        explicit Connection(OneClient& client) : client_(client), pieces_(client.request, client.pieces) {}
        long WaitReadable(int) override { return 1; }
        long Receive(void* buffer, size_t size, int) override { return pieces_.Next(buffer, size); }
        long Send(const void* bytes, size_t size, int, size_t* sent) override {
            std::lock_guard<std::mutex> lock(client_.mutex_);
            client_.answer_.append(static_cast<const char*>(bytes), size);
            if (sent) *sent = size;
            return static_cast<long>(size);
        }
        void Shutdown() override {
            std::lock_guard<std::mutex> lock(client_.mutex_);
            client_.served_ = true;
            client_.changed_.notify_all();
        }
        void Close() override {}
        platform::Ipv4Address PeerAddress() const override { return {0x7F000001}; }
        uint16_t PeerPort() const override { return 40000; }

    private:
        OneClient& client_;
        fuzz::Pieces pieces_;
    };

    class Listener : public platform::TcpListener {
    public:
        explicit Listener(OneClient& client) : client_(client) {}
        std::unique_ptr<platform::TcpConnection> Accept(int, long* result) override {
            std::unique_lock<std::mutex> lock(client_.mutex_);
            if (!client_.accepted_ && !client_.closed_) {
                client_.accepted_ = true;
                if (result) *result = 1;
                return std::make_unique<Connection>(client_);
            }
            client_.changed_.wait(lock, [this] { return client_.closed_; });
            if (result) *result = platform::kSocketClosed;
            return nullptr;
        }
        void Close() override {
            std::lock_guard<std::mutex> lock(client_.mutex_);
            client_.closed_ = true;
            client_.changed_.notify_all();
        }
        uint16_t Port() const override { return 9801; }

    private:
        OneClient& client_;
    };

    std::unique_ptr<platform::TcpListener> Listen(platform::Ipv4Address, uint16_t, int) override {
        return std::make_unique<Listener>(*this);
    }
    std::unique_ptr<platform::TcpConnection> Connect(platform::Ipv4Address, uint16_t, int, long* result) override {
        if (result) *result = platform::kSocketFailed;
        return nullptr;
    }
    bool Resolve(const std::string&, platform::Ipv4Address&) override { return false; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool accepted_ = false;
    bool served_ = false;
    bool closed_ = false;
    std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzProgram::Get();
    if (size < 1) return 0;
    const size_t pieceCount = std::min<size_t>(data[0] % 16, size - 1);
    const char* bytes = reinterpret_cast<const char*>(data);
    static OneClient client;
    client.Begin(std::string_view(bytes + 1 + pieceCount, size - 1 - pieceCount), std::string_view(bytes + 1, pieceCount));
    platform::SetSocketFactory(&client);
    std::string answer;
    {
        SstpServer server;
        server.Restart(9801, (data[0] & 0x80) != 0);
        answer = client.WaitServed();
        server.Stop();
    }
    fuzz::FuzzProgram::Get().BlockNetwork();
    if (answer != "SSTP/2.0 200 OK\r\n\r\n" && answer != "SSTP/2.0 400 Bad Request\r\n\r\n") std::abort();
    RunQueuedSpeech();
    return 0;
}
