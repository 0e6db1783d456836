// HTTP answers: any bytes as what a server sends, received in pieces of fuzzed sizes the
// way receives split them, through the client's fetch (blank line search, header split,
// framing, chunk joining, gzip decoding), and the body decoded once more under a small cap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_program.h"
#include "net/http_client.h"
#include "platform/services.h"
#include "platform/socket.h"

namespace {

// A server that answers every request with the bytes, in pieces of the given sizes.
class ServedAnswer : public platform::SocketFactory {
public:
    std::string_view answer;
    std::string_view pieces;  // each byte + 1 is the size of the next receive

    class Connection : public platform::TcpConnection {
    public:
        explicit Connection(ServedAnswer& served) : pieces_(served.answer, served.pieces) {}
        long WaitReadable(int) override { return 1; }
        long Receive(void* buffer, size_t size, int) override { return pieces_.Next(buffer, size); }
        long Send(const void*, size_t size, int, size_t* sent) override {
            if (sent) *sent = size;
            return static_cast<long>(size);
        }
        void Shutdown() override {}
        void Close() override {}
        platform::Ipv4Address PeerAddress() const override { return {0x7F000001}; }
        uint16_t PeerPort() const override { return 80; }

    private:
        fuzz::Pieces pieces_;
    };

    std::unique_ptr<platform::TcpListener> Listen(platform::Ipv4Address, uint16_t, int) override { return nullptr; }
    std::unique_ptr<platform::TcpConnection> Connect(platform::Ipv4Address, uint16_t, int, long* result) override {
        if (result) *result = 1;
        return std::make_unique<Connection>(*this);
    }
    bool Resolve(const std::string&, platform::Ipv4Address& address) override {
        address.value = 0x7F000001;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzProgram::Get();
    if (size < 1) return 0;
    // The first byte tells how many of the next bytes are piece sizes.
    const size_t pieceCount = std::min<size_t>(data[0] % 16, size - 1);
    static ServedAnswer served;
    served.pieces = std::string_view(reinterpret_cast<const char*>(data) + 1, pieceCount);
    served.answer = std::string_view(reinterpret_cast<const char*>(data) + 1 + pieceCount, size - 1 - pieceCount);
    platform::ServiceOverride sockets(&platform::ServiceTable::sockets, &served);
    HttpClient client;
    std::string header = "untouched", body = "untouched";
    const bool fetched = client.Fetch("http://127.0.0.1/fuzz", header, body);
    fuzz::FuzzProgram::Get().BlockNetwork();
    fuzz::FuzzProgram::Get().EndInput();
    // An answer shorter than its framing announces fails the fetch and leaves the outputs alone.
    if (!fetched) {
        if (header != "untouched" || body != "untouched") std::abort();
        return 0;
    }
    if (body.size() > kMaxHttpBody) std::abort();
    if (!header.empty() && (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0)) std::abort();
    std::string decoded;
    const GunzipOutcome outcome = GunzipBytes(body, decoded, 4096);
    if (decoded.size() > 4096 || (outcome.capped && decoded.size() != 4096)) std::abort();
    return 0;
}
