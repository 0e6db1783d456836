#include "ipc/tipc_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

// Between two looks whether the server still exists or the wait was interrupted.
constexpr int kReplyPollMs = 100;
// Disconnected mailslots kept for replies still on their way; past this the oldest is
// closed.
constexpr size_t kMaxKept = 8;
// How long Disconnect waits for a reply still on its way before it keeps the mailslot.
constexpr int kDisconnectWaitMs = 300;

using Clock = std::chrono::steady_clock;

// Milliseconds left of timeoutMs since start; -1 stays "no time-out".
int Left(int timeoutMs, Clock::time_point start) {
    if (timeoutMs < 0) return -1;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

// Takes one message: into buffer when it fits, else away. True when there was one.
bool TakeMessage(platform::MailslotReader& reader, void* buffer, size_t size, int waitMs, bool& fitted) {
    size_t needed = 0;
    const long got = reader.Read(buffer, size, waitMs, &needed);
    fitted = got >= 0;
    if (got >= 0) return true;
    if (got != platform::MailslotReader::kReadTooSmall) return false;
    std::vector<char> away(std::max<size_t>(needed, 1));
    return reader.Read(away.data(), away.size(), 0) >= 0;
}

}  // namespace

TipcClient::TipcClient() = default;

TipcClient::~TipcClient() = default;

void TipcClient::Interrupt(bool on) { interrupts_ += on ? 1 : -1; }

void TipcClient::ReapKept() {
    char scratch[platform::kMailslotMaxMessage];
    for (auto it = kept_.begin(); it != kept_.end();) {
        bool fitted;
        while (it->owed > 0 && TakeMessage(*it->reply, scratch, sizeof scratch, 0, fitted)) --it->owed;
        if (it->owed == 0 || !it->server->ReaderAlive()) {
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
}

int32_t TipcClient::Connect(const char* name) {
    Disconnect();  // also looks after the kept mailslots
    current_.name = name != nullptr ? name : "";
    if (name == nullptr || current_.name.find('\t') != std::string::npos) return -1;
    const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const Connection& c) { return c.name == current_.name; });
    if (kept != kept_.end()) {
        // Ours from before, still waiting for a reply: its own again.
        current_ = std::move(*kept);
        kept_.erase(kept);
        return 0;
    }
    current_.reply = platform::CreateMailslotReader(current_.name);
    if (current_.reply == nullptr) return -1;
    current_.server = platform::OpenMailslot(kServerMailslot);
    if (current_.server == nullptr) {
        current_.reply.reset();  // frees the name again
        return -1;
    }
    return 0;
}

int32_t TipcClient::Disconnect() {
    ReapKept();
    if (current_.Connected() && current_.owed > 0) {
        // Mostly the reply comes within a tick or two; then the name is free at once.
        const auto start = Clock::now();
        char scratch[platform::kMailslotMaxMessage];
        while (current_.owed > 0 && Left(kDisconnectWaitMs, start) > 0 &&
               AwaitReply(current_, scratch, sizeof scratch, Left(kDisconnectWaitMs, start), false) != Outcome::kGone) {
        }
    }
    if (current_.Connected() && current_.owed > 0) {
        kept_.push_back(std::move(current_));
        ReapKept();
        if (kept_.size() > kMaxKept) kept_.erase(kept_.begin());
    }
    current_ = Connection();
    return 0;
}

TipcClient::Outcome TipcClient::AwaitReply(Connection& connection, void* buffer, size_t size, int timeoutMs,
                                           bool interruptible) {
    const auto start = Clock::now();
    for (;;) {
        if (interruptible && Interrupted()) return Outcome::kInterrupted;
        const int left = Left(timeoutMs, start);
        if (left == 0) return Outcome::kTimeout;
        const int wait = left < 0 || left > kReplyPollMs ? kReplyPollMs : left;
        bool fitted;
        if (TakeMessage(*connection.reply, buffer, size, wait, fitted)) {
            --connection.owed;
            return fitted ? Outcome::kReply : Outcome::kTooLarge;
        }
        if (!connection.server->ReaderAlive()) {
            // The server may have answered just before it ended.
            const bool took = TakeMessage(*connection.reply, buffer, size, 0, fitted);
            connection.owed = 0;
            if (!took) return Outcome::kGone;
            return fitted ? Outcome::kReply : Outcome::kTooLarge;
        }
    }
}

bool TipcClient::DropOwedReplies(int timeoutMs) {
    const auto start = Clock::now();
    char scratch[platform::kMailslotMaxMessage];
    while (current_.owed > 0) {
        const Outcome outcome = AwaitReply(current_, scratch, sizeof scratch, Left(timeoutMs, start));
        if (outcome == Outcome::kTimeout || outcome == Outcome::kInterrupted) return false;
    }
    return true;
}

bool TipcClient::WriteRequest(const char* command) {
    if (!Connected() || command == nullptr) return false;
    std::string request = current_.name;
    request += '\t';
    request += command;
    // The server takes at most 4095 bytes; a larger request would never be answered.
    if (request.size() >= platform::kMailslotMaxMessage) return false;
    if (current_.owed == 0) {
        // Nothing is owed: whatever waits is a stray (a reply to a program that had this
        // name before us), not the answer to the request about to go out.
        char scratch[platform::kMailslotMaxMessage];
        bool fitted;
        for (int i = 0; i < 64 && TakeMessage(*current_.reply, scratch, sizeof scratch, 0, fitted); ++i) {
        }
    }
    // The way back goes along, so that the answer reaches this mailslot and no other.
    if (!current_.server->Write(request.data(), request.size(), -1, current_.reply.get())) return false;
    ++current_.owed;
    return true;
}

int32_t TipcClient::Post(const char* command) {
    ReapKept();
    if (!Connected() || Interrupted() || !DropOwedReplies(-1)) return -1;
    return WriteRequest(command) ? 0 : -1;
}

int32_t TipcClient::Send(const char* command, void* buffer, uint32_t size, int timeoutMs) {
    ReapKept();
    if (!Connected() || Interrupted()) return -1;
    unsigned char scratch[16];
    if (buffer == nullptr) {
        buffer = scratch;
        size = sizeof scratch;
    }
    std::memset(buffer, 0, size);
    const auto start = Clock::now();
    if (!DropOwedReplies(timeoutMs)) return -1;
    if (!WriteRequest(command)) return -1;
    return AwaitReply(current_, buffer, size, Left(timeoutMs, start)) == Outcome::kReply ? 0 : -1;
}
