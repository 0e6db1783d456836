#include "net/sstp.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "console/console_log.h"
#include "core/interpreter.h"
#include "core/text.h"
#include "display/form_manager.h"
#include "ipc/command_handoff.h"
#include "net/leader_queue.h"
#include "platform/display.h"
#include "platform/socket.h"
#include "support/paths.h"

SstpServer* sstpServer = nullptr;

namespace {

constexpr size_t kLineLimit = 255;
constexpr size_t kAccessLineLimit = 1023;
constexpr int kSendTimeoutMs = 4000;
const char* const kAccessLog = "log/Access.log";
const char* const kOk = "SSTP/2.0 200 OK";
const char* const kBadRequest = "SSTP/2.0 400 Bad Request";

LeaderQueue& Speech() {
    // Lives as long as the process: a wake posted to the main loop may run after shutdown.
    static LeaderQueue* queue = new LeaderQueue(kLeaderQueueCapacity, [] {
        if (platform::Display* display = platform::CurrentDisplay()) display->PostTask(RunQueuedSpeech);
    });
    return *queue;
}

// The received bytes as text: CR removed, split at LF in quote mode.
void SplitLines(std::string text, TextList& lines) {
    RemoveChar(text, '\r');
    SplitTokens(lines, text, '\n', true);
}

void LogBlock(const char* opening, const TextList& lines) {
    LogLine(opening);
    for (int32_t i = 0; i < lines.Count(); ++i) {
        const std::string line = lines.GetString(i);
        if (!line.empty()) LogLine(line);
    }
    LogLine("}");
}

bool StartsWith(const std::string& text, const char* prefix, size_t length) {
    return text.size() >= length && std::memcmp(text.data(), prefix, length) == 0;
}

}  // namespace

void SayFromLeader(const std::string& script, const std::string& leader) {
    ExecuteCommand(CutText("say " + script, kLineLimit), nullptr, true);
    LogLine(CutText(" -> Ghost Leader : " + leader, kLineLimit));
    if (formManager) formManager->Say(script);
}

void QueueSayFromLeader(const std::string& script, const std::string& leader) { Speech().Push(script, leader); }

void RunQueuedSpeech() { Speech().Run(SayFromLeader); }

void ShutdownLeaderQueue() { Speech().Shutdown(); }

void ReopenLeaderQueue() { Speech().Reopen(); }

// ---- the server ----

SstpServer::SstpServer() = default;

SstpServer::~SstpServer() { Stop(); }

void SstpServer::Restart(int port, bool quiet, const std::string& address) {
    if (listenSocket_) Stop();
    port_ = port;
    quiet_ = quiet;
    if (port == 0) {
        LogLine(" -> SSTP Service Disabled.");
        return;
    }
    LogLine(" -> Begining Listen port " + std::to_string(port) + " (SSTP).");
    platform::Ipv4Address bindAddress;
    if (!platform::ParseIpv4(address, bindAddress)) {
        LogLine(CutText(" -> sv_sstpserveraddress '" + address + "' is no IPv4 address (such as 127.0.0.1).",
                        kLineLimit));
    } else if (port > 0 && port <= 65535) {
        listenSocket_ = platform::Sockets().Listen(bindAddress, static_cast<uint16_t>(port), kBacklog);
    }
    if (!listenSocket_) {
        LogLine(" -> Failure");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(connectionGuard_);
        stopping_ = false;
    }
    listener_ = std::thread(&SstpServer::ListenerLoop, this);
}

void SstpServer::Stop() {
    if (port_ != 0) LogLine(" -> Closing port " + std::to_string(port_) + " (SSTP).");
    if (listenSocket_) listenSocket_->Close();
    {
        std::lock_guard<std::mutex> lock(connectionGuard_);
        stopping_ = true;
        if (connection_) connection_->Close();
    }
    stopped_.notify_all();
    if (listener_.joinable()) listener_.join();
    listenSocket_.reset();
}

uint16_t SstpServer::ListeningPort() const { return listenSocket_ ? listenSocket_->Port() : 0; }

bool SstpServer::Stopping() {
    std::lock_guard<std::mutex> lock(connectionGuard_);
    return stopping_;
}

void SstpServer::PauseUnlessStopping(int ms) {
    std::unique_lock<std::mutex> lock(connectionGuard_);
    stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void SstpServer::ListenerLoop() {
    bool acceptFailing = false;  // logged once until a connection is accepted again
    for (;;) {
        long result = 0;
        std::unique_ptr<platform::TcpConnection> connection = listenSocket_->Accept(kAcceptWaitMs, &result);
        if (Stopping() || (!connection && result == platform::kSocketClosed)) return;
        if (!connection) {
            if (result == platform::kSocketTimeout) continue;
            if (!acceptFailing) LogLine("SSTP: accepting a connection failed; the service goes on.");
            acceptFailing = true;
            PauseUnlessStopping(kAcceptRetryMs);  // no busy loop while accepting keeps failing
            continue;
        }
        acceptFailing = false;
        {
            std::lock_guard<std::mutex> lock(connectionGuard_);
            if (stopping_) return;
            connection_ = connection.get();
        }
        Serve(*connection);
        std::lock_guard<std::mutex> lock(connectionGuard_);
        connection_ = nullptr;
    }
}

void SstpServer::Serve(platform::TcpConnection& connection) {
    const std::string peer = platform::FormatIpv4(connection.PeerAddress());
    const int peerPort = connection.PeerPort();
    char request[kBufferSize] = {};
    char chunk[kBufferSize];
    size_t count = 0;
    bool complete = false;
    bool failed = false;  // a wait or receive failed (not ended by Stop)
    for (;;) {
        const long ready = connection.WaitReadable(kDataWaitMs);
        if (ready == platform::kSocketTimeout) {
            if (!quiet_) LogLine(" -> Time out.");
            break;
        }
        const long got = ready < 0 ? ready : connection.Receive(chunk, sizeof chunk, 0);
        if (got < 0 && got != platform::kSocketClosed && got != platform::kSocketTimeout) failed = true;
        if (got <= 0 || Stopping()) break;
        count += static_cast<size_t>(got);
        if (count >= kBufferSize - 1) break;
        std::memcpy(request + count - static_cast<size_t>(got), chunk, static_cast<size_t>(got));
        if (count >= 2 && request[count - 2] == '\r' && request[count - 1] == '\n') {
            complete = true;
            break;
        }
    }

    const char* response = kBadRequest;
    const char* status = "400";
    if (complete) {
        TextList lines;
        SplitLines(request, lines);  // as text: up to the first zero byte
        if (!quiet_) {
            LogLine("Incoming SSTP Request from " + peer + ", Port " + std::to_string(peerPort) + ".");
            LogBlock("In {", lines);
        }
        std::string script, echo, sender;
        for (int32_t i = 0; i < lines.Count(); ++i) {
            const std::string line = lines.GetString(i);
            if (StartsWith(line, "Script: ", 8)) {
                script = line.substr(8);
            } else if (StartsWith(line, "Echo: ", 6)) {
                echo = line.substr(6);
            } else if (StartsWith(line, "Sender: ", 8)) {
                sender = line.substr(8);
            }
        }
        if (!script.empty()) {
            if (!quiet_) LogLine("Proccessing 'Script' Header.");
            QueueSayFromLeader(script, sender);
        }
        if (!echo.empty()) {
            if (!quiet_) LogLine("Proccessing 'Echo' Header.");
            LogLine(peer == "127.0.0.1" ? echo : sender + " : " + echo);
        }
        response = kOk;
        status = "200";
    } else if (failed) {
        LogLine("SSTP: the connection from " + peer + " failed while its request was read.");
    } else if (!quiet_) {
        LogLine("Bad Request");
    }
    if (!quiet_) {
        LogLine("Out {");
        LogLine(response);
        LogLine("}");
    }
    const std::string answer = std::string(response) + "\r\n\r\n";
    long sent = connection.Send(answer.data(), answer.size(), kSendTimeoutMs);
    if (sent < 0) {
        if (!failed && sent != platform::kSocketClosed) LogLine("SSTP: the answer to " + peer + " could not be sent.");
        sent = -1;
    }
    std::string when;
    CurrentTimeText(when);
    std::string line = peer + " - - [" + when + "] " + status + " " + std::to_string(sent);
    if (line.size() > kAccessLineLimit) line.resize(kAccessLineLimit);
    const bool logged = AppendProgramFile(kAccessLog, line + "\n");
    if (!logged && !accessLogFailing_) LogLine(LogNotWrittenLine(kAccessLog));
    accessLogFailing_ = !logged;
    connection.Shutdown();
}

// ---- the client ----

bool SstpClient::SendSstp(const std::string& host, int port, const std::string& script, const std::string& echo,
                          const std::string& sender) {
    const std::string request = "SEND SSTP/2.0\r\nUser-Agent: " + agent + "\r\nSender: " + sender +
                                "\r\nScript: " + script + "\r\nEcho: " + echo + "\r\n";
    if (host.size() > kMaxHost) {
        LogLine(" -> Host name longer than " + std::to_string(kMaxHost) + " characters: nothing sent.");
        return false;
    }
    if (request.size() > kMaxRequest) {
        LogLine(" -> SSTP request of " + std::to_string(request.size()) + " bytes, more than " +
                std::to_string(kMaxRequest) + ": nothing sent.");
        return false;
    }
    platform::SocketFactory& sockets = platform::Sockets();
    platform::Ipv4Address address;
    if (port <= 0 || port > 65535 || !sockets.Resolve(host, address)) return false;
    std::unique_ptr<platform::TcpConnection> connection =
        sockets.Connect(address, static_cast<uint16_t>(port), kConnectTimeoutMs);
    if (!connection) return false;

    TextList requestLines;
    SplitLines(request, requestLines);
    LogBlock("Out {", requestLines);
    LogLine("Waiting Server Response.");
    if (connection->Send(request.data(), request.size(), kIdleTimeoutMs) != static_cast<long>(request.size())) {
        LogLine(" -> The request could not be sent.");
        connection->Shutdown();
        return false;
    }

    std::string answer;
    char chunk[SstpServer::kBufferSize];
    while (answer.size() < kMaxAnswer) {
        const long got = connection->Receive(chunk, std::min(sizeof chunk, kMaxAnswer - answer.size()), kIdleTimeoutMs);
        // Silence ends the answer as the server's close does; a failure is told.
        if (got < 0 && got != platform::kSocketTimeout) {
            LogLine(" -> The connection failed while the answer was read; the answer is what arrived.");
        }
        if (got <= 0) break;
        answer.append(chunk, static_cast<size_t>(got));
    }
    if (answer.size() >= kMaxAnswer) {
        LogLine(" -> Answer longer than " + std::to_string(kMaxAnswer) + " bytes: the rest is not read.");
    }
    answerLines.Clear();
    SplitLines(answer.c_str(), answerLines);  // as text: up to the first zero byte
    LogBlock("In {", answerLines);
    connection->Shutdown();
    return true;
}
