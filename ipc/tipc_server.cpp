// The TIPC.M server thread: one request at a time from the mailslot "Tavik", run on the
// main thread through the command hand-off, answered to the client's reply mailslot.
#include "ipc/tipc_server.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "console/console_log.h"
#include "core/text.h"
#include "ipc/command_handoff.h"
#include "ipc/tipc_client.h"
#include "platform/mailslot.h"
#include "support/clock.h"
#include "support/md5.h"

namespace {

constexpr size_t kMaxRequest = platform::kMailslotMaxMessage - 1;
constexpr size_t kMaxLogLine = 255;
// How long a reply may wait for room in a client's full reply mailslot.
constexpr int kReplyWriteTimeoutMs = 1000;
// How long Stop waits for the answer to its quit message.
constexpr int kQuitReplyTimeoutMs = 5000;

}  // namespace

struct TipcServer::Impl {
    std::string quitToken;
    std::unique_ptr<platform::MailslotReader> mailslot;
    std::thread thread;
    std::atomic<bool> running{false};   // the thread serves requests
    std::atomic<bool> stopping{false};  // Stop has begun

    void Serve();
    void Answer(const std::string& clientName, const std::string& result);
};

TipcServer::TipcServer() : impl_(std::make_unique<Impl>()) {
    LogLine("Starting TIPC.M Server.");
    impl_->quitToken = Md5Hex(std::to_string(static_cast<int32_t>(TimeGetTime())));
    ReopenCommandHandoff();
    impl_->mailslot = platform::CreateMailslotReader(TipcClient::kServerMailslot);
    if (impl_->mailslot == nullptr) LogLine(" -> Cannot create Mailslot 'Tavik' in the runtime folder.");
    impl_->running = true;
    try {
        impl_->thread = std::thread([impl = impl_.get()] { impl->Serve(); });
    } catch (const std::system_error&) {
        impl_->running = false;
        LogLine(" -> Cannot start the TIPC.M Server thread.");
    }
    LogLine(" -> Begining listen Mailslot 'Tavik' (TIPC.M).");
}

TipcServer::~TipcServer() {
    LogLine("Closing TIPC Server.");
    LogLine(" -> Closing Mailslot 'Tavik' (TIPC).");
    // A submitter still waiting for a tick that will never come is released first.
    impl_->stopping = true;
    ShutdownCommandHandoff();
    if (impl_->running && impl_->mailslot) {
        TipcClient client;
        if (client.Connect(impl_->quitToken.c_str()) == 0)
            client.Send(impl_->quitToken.c_str(), nullptr, 0, kQuitReplyTimeoutMs);
        client.Disconnect();
    }
    // Whatever the thread is doing, a closed mailslot ends its wait.
    if (impl_->mailslot) impl_->mailslot->Close();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->mailslot.reset();
}

const std::string& TipcServer::QuitToken() const { return impl_->quitToken; }

void TipcServer::Impl::Serve() {
    std::vector<char> buffer(platform::kMailslotMaxMessage + 1);
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        size_t needed = 0;
        const long got = mailslot ? mailslot->Read(buffer.data(), platform::kMailslotMaxMessage, -1, &needed)
                                  : platform::MailslotReader::kReadClosed;
        if (got == platform::MailslotReader::kReadTooSmall) {
            // Larger than any mailslot message: written by something else. Take it away.
            std::vector<char> discard(needed);
            mailslot->Read(discard.data(), discard.size(), 0);
            LogLine("TIPC.M Unknown Error.");
            continue;
        }
        if (got < 0) {
            if (!stopping) LogLine("TIPC.M Unknown Error.");
            break;
        }
        if (static_cast<size_t>(got) > kMaxRequest) {
            LogLine("TIPC.M Unknown Error.");
            continue;
        }
        const std::string text(buffer.data());  // up to the first NUL
        std::string clientName, command, result;
        GetToken(clientName, text, '\t', 0, false);
        GetToken(command, text, '\t', 1, false);
        const bool quit = command == quitToken;
        if (quit) {
            result.assign(1, '0');  // (not = "0": a false -Wrestrict in GCC 12)
        } else if (!SubmitCommand(CutText("TIPC.M " + clientName, kMaxLogLine), command, result)) {
            continue;  // shutting down: the command was not run, so nothing is answered
        }
        Answer(clientName, result);
        if (quit) {
            LogLine(" -> TIPC Server Receiving Quit Message.");
            break;
        }
    }
    running = false;
}

void TipcServer::Impl::Answer(const std::string& clientName, const std::string& result) {
    std::unique_ptr<platform::MailslotWriter> reply = platform::OpenMailslot(clientName);
    // The largest reply a mailslot carries; an empty result is sent as one 0x00 byte.
    const std::string bytes = result.empty() ? std::string(1, '\0') : CutText(result, platform::kMailslotMaxMessage);
    if (reply == nullptr || !reply->Write(bytes.data(), bytes.size(), kReplyWriteTimeoutMs))
        LogLine(CutText("Failure to Send TIPC.M Response for '" + clientName + "'", kMaxLogLine));
}
