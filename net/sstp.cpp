/*
 * Receives scripts over SSTP and sends them to other servers. The listener thread collects
 * requests in ListenerLoop and ReadSome, and Answer queues each script; the queue wakes the main
 * loop, where RunQueuedSpeech hands the scripts to SayFromLeader. Restart and Stop control that
 * thread from outside and share stopping_ with it under stopGuard_, while port_ and quiet_ may
 * change only when no listener runs. The client does its whole exchange on the calling thread,
 * under one deadline.
 */
#include "net/sstp.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "base/command_runner.h"
#include "base/log.h"
#include "base/text.h"
#include "net/leader_queue.h"
#include "net/net_host.h"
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

// The queue is built on first use, whichever thread comes first; the language makes that
// initialization thread-safe.
LeaderQueue& Speech() {
    // Lives as long as the process: a wake posted to the main loop may run after shutdown.
    static LeaderQueue* queue = new LeaderQueue(kLeaderQueueCapacity, [] {
        if (platform::Display* display = platform::CurrentDisplay()) display->PostTask(RunQueuedSpeech);
    });
    return *queue;
}

// The received bytes as text: CR removed, split at LF in quote mode.
void SplitLines(std::string text, TextList& lines) {
    // With CR gone, "A\r\nB" gives the lines "A" and "B".
    RemoveChar(text, '\r');
    SplitTokens(lines, text, '\n', true);
}

void LogBlock(const char* opening, const TextList& lines) {
    LogLine(opening);
    for (int32_t i = 0; i < lines.Count(); ++i) {
        const std::string line = lines.GetString(i);
        // Skips the empty lines that the closing line break of a request or answer can leave.
        if (!line.empty()) LogLine(line);
    }
    LogLine("}");
}

// length must be the length of prefix. The size test comes first so that memcmp does not read past
// a short line.
bool StartsWith(const std::string& text, const char* prefix, size_t length) {
    return text.size() >= length && std::memcmp(text.data(), prefix, length) == 0;
}

}  // namespace

void SayFromLeader(const std::string& script, const std::string& leader) {
    // The command takes at most 251 bytes of the script, since "say " uses 4 of the 255. The full
    // script goes to Say below, so the cut does not shorten the speech.
    if (CommandRunner* commands = NetCommands())
        commands->Run(CutText("say " + script.substr(0, kLineLimit), kLineLimit), nullptr, true);
    LogLine(CutText(" -> Ghost Leader : " + leader, kLineLimit));
    if (NetHost* host = NetHostServices()) host->Say(script);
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
    // The listener thread reads quiet_ without a lock. That holds because the old thread has been
    // joined by now and the new one starts only after these writes.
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
        // The range test must precede the narrowing cast: 70000 would become port 4464.
        listenSocket_ = platform::Sockets().Listen(bindAddress, static_cast<uint16_t>(port), kBacklog);
    }
    if (!listenSocket_) {
        LogLine(" -> Failure");
        return;
    }
    {
        // Reset before the thread starts; a flag left over from the last Stop would end the new
        // loop in its first round.
        std::lock_guard<std::mutex> lock(stopGuard_);
        stopping_ = false;
    }
    listener_ = std::thread(&SstpServer::ListenerLoop, this);
}

void SstpServer::Stop() {
    if (port_ != 0) LogLine(" -> Closing port " + std::to_string(port_) + " (SSTP).");
    // Closed but not destroyed: the listener thread may still be using the object until the join
    // below, so the reset comes last.
    if (listenSocket_) listenSocket_->Close();  // releases the listener thread's wait
    {
        std::lock_guard<std::mutex> lock(stopGuard_);
        // Changed under the mutex so that a thread about to wait in PauseUnlessStopping cannot
        // miss both the flag and the signal.
        stopping_ = true;
    }
    stopped_.notify_all();
    // Not joinable when no listener was started, for instance with port 0.
    if (listener_.joinable()) listener_.join();
    listenSocket_.reset();
}

uint16_t SstpServer::ListeningPort() const { return listenSocket_ ? listenSocket_->Port() : 0; }

bool SstpServer::Stopping() {
    std::lock_guard<std::mutex> lock(stopGuard_);
    return stopping_;
}

void SstpServer::PauseUnlessStopping(int ms) {
    std::unique_lock<std::mutex> lock(stopGuard_);
    // The predicate is tested before waiting too, so a stop that came earlier ends the pause at
    // once, and a spurious wake does not shorten it.
    stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// A connection whose request is being read.
struct SstpServer::Reading {
    std::unique_ptr<platform::TcpConnection> connection;
    std::chrono::steady_clock::time_point deadline;  // for the whole request
    std::string request;                             // the bytes kept, fewer than kBufferSize - 1
    size_t count = 0;                                // the bytes received
};

void SstpServer::ListenerLoop() {
    using Clock = std::chrono::steady_clock;
    // Kept in order of arrival. waits is rebuilt from it in each round, so waits[i] and ready[i]
    // belong to open[i] until the list is compacted.
    std::vector<Reading> open;
    std::vector<platform::TcpConnection*> waits;
    std::vector<long> ready;
    bool acceptFailing = false;  // logged once until a connection is accepted again
    bool waitFailing = false;    // the same for the wait itself
    for (;;) {
        if (Stopping()) break;
        // Wait for new connections and data, until the first request's time is up.
        waits.clear();
        int waitMs = kAcceptWaitMs;
        const Clock::time_point now = Clock::now();
        for (const Reading& reading : open) {
            waits.push_back(reading.connection.get());
            // Rounded up, so that a remaining fraction of a millisecond does not become a wait of
            // 0 and spin the loop.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(reading.deadline - now).count();
            // The upper bound is the shortest wait so far, so the value only falls: from 1000,
            // requests with 2500 and 300 ms left give 1000 and then 300. An overdue one gives 0.
            waitMs = static_cast<int>(std::clamp<decltype(left)>(left, 0, waitMs));
        }
        bool acceptable = false;
        // New clients are asked for only while there is room; with 32 connections open they stay
        // in the backlog.
        const long result = listenSocket_->WaitAny(waits, open.size() < kMaxConnections, waitMs, ready, acceptable);
        // Checked again because Stop may have come during the wait.
        if (Stopping() || result == platform::kSocketClosed) break;
        if (result == platform::kSocketFailed) {
            if (!waitFailing) LogLine("SSTP: waiting for connections failed; the service goes on.");
            waitFailing = true;
            PauseUnlessStopping(kAcceptRetryMs);
        } else {
            waitFailing = false;
        }

        // Answer, in the order they came, the connections whose requests are finished.
        const Clock::time_point after = Clock::now();
        size_t kept = 0;
        for (size_t i = 0; i < open.size(); ++i) {
            Outcome outcome = Outcome::kEnded;
            // ready is looked at only when the wait reported 1. Data is read before the deadline
            // is tested, so a request completed in this round counts as complete even if its time
            // has just run out.
            bool finished = result == 1 && ready[i] != 0 && ReadSome(open[i], ready[i], outcome);
            if (!finished && after >= open[i].deadline) {
                outcome = Outcome::kTimedOut;
                finished = true;
            }
            if (finished) {
                Answer(open[i], outcome);
            } else if (kept != i) {
                // Closes the gaps left by answered connections without changing the order: of A, B
                // and C with B finished, C moves from place 2 to 1 and the list shrinks to 2. The
                // test kept != i avoids moving an element onto itself.
                open[kept++] = std::move(open[i]);
            } else {
                ++kept;
            }
        }
        open.resize(kept);

        // Takes the waiting clients one after another without blocking, until none is left or the
        // list is full. A client answered at once takes up no place.
        while (acceptable && open.size() < kMaxConnections) {
            long accepted = 0;
            std::unique_ptr<platform::TcpConnection> connection = listenSocket_->Accept(0, &accepted);
            if (!connection) {
                if (accepted == platform::kSocketFailed) {
                    if (!acceptFailing) LogLine("SSTP: accepting a connection failed; the service goes on.");
                    acceptFailing = true;
                    PauseUnlessStopping(kAcceptRetryMs);  // no busy loop while accepting keeps failing
                }
                break;
            }
            acceptFailing = false;
            Reading reading;
            reading.connection = std::move(connection);
            reading.deadline = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
            // A request often comes with its connection: read it without another wait.
            Outcome outcome = Outcome::kEnded;
            // The 1 only means "try to read": ReadSome receives without waiting and returns false
            // when nothing has come yet.
            if (ReadSome(reading, 1, outcome)) {
                Answer(reading, outcome);
            } else {
                open.push_back(std::move(reading));
            }
        }
    }
    // Stopped: what is still being read is cut short.
    for (Reading& reading : open) {
        // Closed first, then passed through Answer, so that each of them still gets its line in
        // Access.log, with status 400.
        reading.connection->Close();
        Answer(reading, Outcome::kEnded);
    }
}

bool SstpServer::ReadSome(Reading& reading, long ready, Outcome& outcome) {
    // Tested before the failures below, so that a closed socket counts as ended and is not logged
    // as a failed connection.
    if (ready == platform::kSocketClosed) {
        outcome = Outcome::kEnded;
        return true;
    }
    if (ready < 0) {
        outcome = Outcome::kFailed;
        return true;
    }
    char chunk[kBufferSize];
    // A timeout of 0 keeps one connection from holding up the others.
    const long got = reading.connection->Receive(chunk, sizeof chunk, 0);
    if (got == platform::kSocketTimeout) return false;  // nothing after all
    if (got <= 0) {
        // 0 means the client closed its side before the request was complete: ended, not failed.
        outcome = got < 0 && got != platform::kSocketClosed ? Outcome::kFailed : Outcome::kEnded;
        return true;
    }
    reading.count += static_cast<size_t>(got);
    outcome = Outcome::kEnded;
    // 4095 bytes received are already too many, so 4094 is the longest request accepted. The last
    // chunk is not kept, and the outcome stays kEnded, which is answered with 400.
    if (reading.count >= kBufferSize - 1) return true;  // too long: the rest is not read
    reading.request.append(chunk, static_cast<size_t>(got));
    const std::string& r = reading.request;
    // The end is judged by the last two bytes received so far, not by an empty line. A request
    // arriving in pieces is therefore complete as soon as a piece ends with CR LF.
    if (r.size() >= 2 && r[r.size() - 2] == '\r' && r.back() == '\n') {
        outcome = Outcome::kComplete;
        return true;
    }
    return false;
}

void SstpServer::Answer(Reading& reading, Outcome outcome) {
    platform::TcpConnection& connection = *reading.connection;
    const std::string peer = platform::FormatIpv4(connection.PeerAddress());
    const int peerPort = connection.PeerPort();
    // 400 is the starting point; only a complete request changes it, so the other outcomes need no
    // response of their own.
    const char* response = kBadRequest;
    const char* status = "400";
    if (outcome == Outcome::kComplete) {
        TextList lines;
        SplitLines(reading.request.c_str(), lines);  // as text: up to the first zero byte
        if (!quiet_) {
            LogLine("Incoming SSTP Request from " + peer + ", Port " + std::to_string(peerPort) + ".");
            LogBlock("In {", lines);
        }
        std::string script, echo, sender;
        for (int32_t i = 0; i < lines.Count(); ++i) {
            const std::string line = lines.GetString(i);
            // Names must match exactly, with one space after the colon: "Echo: hi" gives "hi".
            // When a header is repeated, the last one counts.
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
            // This is the listener thread, and speech belongs to the main thread, so the script is
            // only queued. The answer does not wait for it to be spoken.
            QueueSayFromLeader(script, sender);
        }
        if (!echo.empty()) {
            if (!quiet_) LogLine("Proccessing 'Echo' Header.");
            // Logged in quiet mode too. An echo from this machine appears bare, one from elsewhere
            // with its sender in front.
            LogLine(peer == "127.0.0.1" ? echo : sender + " : " + echo);
        }
        // Any complete request gets 200, even one with neither a script nor an echo.
        response = kOk;
        status = "200";
    } else if (quiet_) {
        // Quiet: a client's failure is told by its Access.log line alone.
    } else if (outcome == Outcome::kFailed) {
        LogLine("SSTP: the connection from " + peer + " failed while its request was read.");
    } else {
        if (outcome == Outcome::kTimedOut) LogLine(" -> Time out.");
        LogLine("Bad Request");
    }
    if (!quiet_) {
        LogLine("Out {");
        LogLine(response);
        LogLine("}");
    }
    const std::string answer = std::string(response) + "\r\n\r\n";
    // The time limit bounds how long one client can hold the listener thread.
    long sent = connection.Send(answer.data(), answer.size(), kSendTimeoutMs);
    if (sent < 0) {
        if (!quiet_ && outcome != Outcome::kFailed && sent != platform::kSocketClosed) {
            LogLine("SSTP: the answer to " + peer + " could not be sent.");
        }
        // Access.log shows the same -1 for every kind of failed send. A 200 answer sent whole
        // shows 19: 15 bytes of status line and two CR LF pairs.
        sent = -1;
    }
    std::string when;
    CurrentTimeText(when);
    std::string line = ShowableText(peer + " - - [" + when + "] " + status + " " + std::to_string(sent));
    // Cut before the line feed is added, so a shortened entry still ends its line.
    if (line.size() > kAccessLineLimit) line.resize(kAccessLineLimit);
    const bool logged = AppendProgramFile(kAccessLog, line + "\n");
    // Reported on the change from working to failing only; a successful write clears the flag and
    // allows the next report.
    if (!logged && !accessLogFailing_) LogLine(LogNotWrittenLine(kAccessLog));
    accessLogFailing_ = !logged;
    connection.Shutdown();
    reading.connection.reset();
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
    // The limit covers the fixed text as well. That takes 66 bytes with this agent, which leaves
    // 189 for sender, script and echo together.
    if (request.size() > kMaxRequest) {
        LogLine(" -> SSTP request of " + std::to_string(request.size()) + " bytes, more than " +
                std::to_string(kMaxRequest) + ": nothing sent.");
        return false;
    }
    using Clock = std::chrono::steady_clock;
    // One deadline for all steps: if connecting takes 3 s, sending and reading share the remaining
    // 7.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    auto remaining = [&] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<decltype(left)>(left, 0));
    };
    platform::SocketFactory& sockets = platform::Sockets();
    platform::Ipv4Address address;
    // The port is tested first, so a bad one costs no name lookup and the cast below cannot wrap.
    if (port <= 0 || port > 65535 || !sockets.Resolve(host, address)) return false;
    // The shorter limit wins: if the lookup took 7 s, only 3 of the 5 seconds for connecting
    // remain.
    std::unique_ptr<platform::TcpConnection> connection =
        sockets.Connect(address, static_cast<uint16_t>(port), std::min(kConnectTimeoutMs, remaining()));
    if (!connection) return false;

    TextList requestLines;
    SplitLines(request, requestLines);
    LogBlock("Out {", requestLines);
    LogLine("Waiting Server Response.");
    // A partly sent request counts as a failure as well, since the server would not see its end.
    if (connection->Send(request.data(), request.size(), remaining()) != static_cast<long>(request.size())) {
        LogLine(" -> The request could not be sent.");
        connection->Shutdown();
        return false;
    }

    std::string answer;
    char chunk[SstpServer::kBufferSize];
    while (answer.size() < kMaxAnswer) {
        const int wait = remaining();
        // The size is capped by the room left, so the answer cannot grow past kMaxAnswer. Once the
        // time is up, Receive is not called and the timeout is reported directly.
        const long got = wait > 0 ? connection->Receive(chunk, std::min(sizeof chunk, kMaxAnswer - answer.size()), wait)
                                  : platform::kSocketTimeout;
        if (got == platform::kSocketTimeout) {
            LogLine(" -> The answer took longer than " + std::to_string(kAnswerWaitMs / 1000) +
                    " s; the answer is what arrived.");
        } else if (got == platform::kSocketClosed) {
            LogLine(" -> Shutting down: the answer is what arrived.");
        } else if (got < 0) {
            LogLine(" -> The connection failed while the answer was read; the answer is what arrived.");
        }
        // 0 is the normal end, the server having closed the connection; it logs nothing. Leaving
        // here also keeps a negative code from being used as a length below.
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
    // True means that the request went out whole. The answer may still be empty, cut short or a
    // refusal; the caller finds it in answerLines.
    return true;
}
