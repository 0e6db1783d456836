#include "ipc/tipc_client.h"

#include <chrono>
#include <cstring>

namespace {

// Between two looks whether the server still exists.
constexpr int kReplyPollMs = 100;

}  // namespace

TipcClient::TipcClient() = default;

TipcClient::~TipcClient() { Disconnect(); }

int32_t TipcClient::Connect(const char* name) {
    Disconnect();
    name_ = name != nullptr ? name : "";
    if (name == nullptr || name_.find('\t') != std::string::npos) return -1;
    reply_ = platform::CreateMailslotReader(name_);
    if (reply_ == nullptr) return -1;
    server_ = platform::OpenMailslot(kServerMailslot);
    if (server_ == nullptr) {
        reply_.reset();  // frees the name again
        return -1;
    }
    return 0;
}

int32_t TipcClient::Disconnect() {
    reply_.reset();
    server_.reset();
    return 0;
}

bool TipcClient::WriteRequest(const char* command) {
    if (!Connected() || command == nullptr) return false;
    std::string request = name_;
    request += '\t';
    request += command;
    // The server takes at most 4095 bytes; a larger request would never be answered.
    if (request.size() >= platform::kMailslotMaxMessage) return false;
    return server_->Write(request.data(), request.size());
}

int32_t TipcClient::Post(const char* command) { return WriteRequest(command) ? 0 : -1; }

int32_t TipcClient::Send(const char* command, void* buffer, uint32_t size, int timeoutMs) {
    if (!Connected()) return -1;
    unsigned char scratch[16];
    if (buffer == nullptr) {
        buffer = scratch;
        size = sizeof scratch;
    }
    std::memset(buffer, 0, size);
    if (!WriteRequest(command)) return -1;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int wait = kReplyPollMs;
        if (timeoutMs >= 0) {
            const long spent = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start).count());
            if (spent >= timeoutMs) return -1;
            if (timeoutMs - spent < wait) wait = static_cast<int>(timeoutMs - spent);
        }
        const long got = reply_->Read(buffer, size, wait);
        if (got >= 0) return 0;
        if (got != platform::MailslotReader::kReadTimeout) return -1;
        if (!server_->ReaderAlive()) {
            // The server may have answered just before it ended.
            return reply_->Read(buffer, size, 0) >= 0 ? 0 : -1;
        }
    }
}
