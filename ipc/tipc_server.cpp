// The TIPC.M server thread: one request at a time from the mailslot "Tavik", run on the
// main thread through the command hand-off, answered to the client's reply mailslot.
#include "ipc/tipc_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "ipc/command_handoff.h"
#include "ipc/tipc_client.h"
#include "ipc/tipc_request.h"
#include "platform/display.h"
#include "platform/mailslot.h"
#include "platform/system.h"

namespace {

constexpr size_t kMaxLogLine = 255;
// A reply goes out at once or not at all: a client that leaves its replies unread must not
// hold up the others.
constexpr int kReplyWriteTimeoutMs = 0;
// How long Stop waits for the answer to its quit message.
constexpr int kQuitReplyTimeoutMs = 5000;
// Requests read ahead of the one being run: each holds its answer's way back.
constexpr size_t kMaxPending = 64;
// How often, at most, what killed clients left in the mailslot folders is removed.
constexpr auto kSweepInterval = std::chrono::seconds(2);

// 32 lowercase hex digits from the system's random source; empty when there is none.
std::string RandomToken() {
    unsigned char bytes[16];
    if (!platform::RandomBytes(bytes, sizeof bytes)) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

}  // namespace

// A request read off the mailslot, with the way to its client's mailslot as it was then.
struct Pending {
    TipcRequest request;
    std::unique_ptr<platform::MailslotWriter> reply;
};

struct TipcServer::Impl {
    std::string quitToken;
    std::function<void()> showConsole;
    std::unique_ptr<platform::MailslotReader> mailslot;
    std::thread receiver;  // reads requests as they come
    std::thread thread;    // runs them one after another and answers
    std::atomic<bool> running{false};   // the thread serves requests
    std::atomic<bool> stopping{false};  // Stop has begun

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<Pending> queue;  // read, not yet answered; at most kMaxPending
    bool received = false;      // the receiver has ended (quit, a failed read, Stop)

    void Receive();
    void Serve();
    void Answer(platform::MailslotWriter* reply, const std::string& clientName, const std::string& result);
};

TipcServer::TipcServer(std::function<void()> showConsole) : impl_(std::make_unique<Impl>()) {
    impl_->showConsole = std::move(showConsole);
    LogLine("Starting TIPC.M Server.");
    impl_->quitToken = RandomToken();
    // Without a token no message can stop the thread; Stop closes the mailslot instead.
    if (impl_->quitToken.empty()) LogLine(" -> No random source for the TIPC.M quit message.");
    ReopenCommandHandoff();
    // Killed clients (and a killed tavik) leave their mailslot files behind.
    platform::RemoveStaleMailslots();
    impl_->mailslot = platform::CreateMailslotReader(TipcClient::kServerMailslot);
    if (impl_->mailslot == nullptr) LogLine(" -> Cannot create Mailslot 'Tavik' in the runtime folder.");
    impl_->running = true;
    try {
        impl_->thread = std::thread([impl = impl_.get()] { impl->Serve(); });
        impl_->receiver = std::thread([impl = impl_.get()] { impl->Receive(); });
    } catch (const std::system_error&) {
        impl_->running = false;
        if (impl_->mailslot) impl_->mailslot->Close();  // nobody would ever answer
        {
            std::lock_guard<std::mutex> lock(impl_->queueMutex);
            impl_->received = true;
        }
        impl_->queueChanged.notify_all();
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
    if (impl_->running && impl_->mailslot && !impl_->quitToken.empty()) {
        TipcClient client;
        if (client.Connect(impl_->quitToken.c_str()) == 0)
            client.Send(impl_->quitToken.c_str(), nullptr, 0, kQuitReplyTimeoutMs);
        client.Disconnect();
    }
    // Whatever the threads are doing, a closed mailslot ends the receiver's wait, and the
    // end of the receiver the server's.
    if (impl_->mailslot) impl_->mailslot->Close();
    if (impl_->receiver.joinable()) impl_->receiver.join();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->mailslot.reset();
}

const std::string& TipcServer::QuitToken() const { return impl_->quitToken; }

void TipcServer::Impl::Receive() {
    std::vector<char> buffer(platform::kMailslotMaxMessage + 1);
    auto lastSweep = std::chrono::steady_clock::now();
    for (;;) {
        // Killed clients leave their mailslot files behind; they go while tavik runs.
        if (std::chrono::steady_clock::now() - lastSweep >= kSweepInterval) {
            platform::RemoveStaleMailslots();
            lastSweep = std::chrono::steady_clock::now();
        }
        {
            // Requests beyond the bound wait in the mailslot, as all did before.
            std::unique_lock<std::mutex> lock(queueMutex);
            queueChanged.wait(lock, [&] { return queue.size() < kMaxPending || stopping; });
        }
        std::fill(buffer.begin(), buffer.end(), '\0');
        size_t needed = 0;
        std::unique_ptr<platform::MailslotWriter> reply;  // the way back the request came with
        const int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kSweepInterval).count());
        const long got = mailslot ? mailslot->Read(buffer.data(), platform::kMailslotMaxMessage, waitMs, &needed, &reply)
                                  : platform::MailslotReader::kReadClosed;
        if (got == platform::MailslotReader::kReadTimeout) continue;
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
        TipcRequest request = ParseTipcRequest(buffer.data(), static_cast<size_t>(got), quitToken);
        if (request.kind == TipcRequest::Kind::TooLong) {
            LogLine("TIPC.M Unknown Error.");
            continue;
        }
        if (request.kind == TipcRequest::Kind::OwnMailslot) {
            LogLine("TIPC.M Request from 'Tavik' dropped: that is the server's own Mailslot.");
            continue;
        }
        // The answer goes to the mailslot that asked, as it is now, never to one that takes
        // its name over while the request waits: without a way back, the one of that name.
        if (reply == nullptr) reply = platform::OpenMailslot(request.clientName);
        const bool quit = request.kind == TipcRequest::Kind::Quit;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            queue.push_back(Pending{std::move(request), std::move(reply)});
        }
        queueChanged.notify_all();
        if (quit) break;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        received = true;
    }
    queueChanged.notify_all();
}

void TipcServer::Impl::Serve() {
    for (;;) {
        Pending pending;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueChanged.wait(lock, [&] { return !queue.empty() || received; });
            if (queue.empty()) break;  // the receiver has ended and everything is answered
            pending = std::move(queue.front());
            queue.pop_front();
        }
        queueChanged.notify_all();
        const TipcRequest& request = pending.request;
        std::string result;
        const bool quit = request.kind == TipcRequest::Kind::Quit;
        if (quit) {
            result.assign(1, '0');  // (not = "0": a false -Wrestrict in GCC 12)
        } else if (request.kind == TipcRequest::Kind::Show) {
            LogLine(" -> tavik was started again: restoring the characters and showing the console.");
            if (!SubmitCommand(CutText("TIPC.M " + request.clientName, kMaxLogLine), "restore", result)) continue;
            // After the restore, on the main thread; answered once both are on their way.
            if (platform::Display* display = platform::CurrentDisplay(); display && showConsole)
                display->PostTask(showConsole);
        } else if (!SubmitCommand(CutText("TIPC.M " + request.clientName, kMaxLogLine), request.command, result)) {
            continue;  // shutting down: the command was not run, so nothing is answered
        }
        Answer(pending.reply.get(), request.clientName, result);
        if (quit) {
            LogLine(" -> TIPC Server Receiving Quit Message.");
            break;
        }
    }
    // Clients see the server gone and stop waiting, as when tavik ends.
    if (mailslot) mailslot->Close();
    running = false;
}

void TipcServer::Impl::Answer(platform::MailslotWriter* reply, const std::string& clientName,
                              const std::string& result) {
    const std::string bytes = TipcReplyBytes(result);
    if (reply == nullptr || !reply->Write(bytes.data(), bytes.size(), kReplyWriteTimeoutMs))
        LogLine(CutText("Failure to Send TIPC.M Response for '" + clientName + "'", kMaxLogLine));
}

bool ShowRunningTavik(int timeoutMs) {
    const std::string token = RandomToken();
    if (token.empty()) return false;
    TipcClient client;
    if (client.Connect(("Tavik.Start." + token).c_str()) != 0) return false;
    char reply[64];
    const bool answered = client.Send(kTipcShowRequest, reply, sizeof reply, timeoutMs) == 0;
    client.Disconnect();
    return answered;
}
