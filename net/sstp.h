// The SSTP/2.0 server (idle until restart), the SSTP client of sendsstp, and SayFromLeader,
// the speech entry of the network services.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/lists.h"

namespace platform {
class TcpConnection;
class TcpListener;
}  // namespace platform

// Serves one connection at a time on a listener thread of its own: reads a request of at
// most 4094 bytes ending with CR LF, queues its script for the main thread, logs its echo,
// answers 200 (complete) or 400, and writes one line per connection to log/Access.log. A
// failed accept, receive or send is logged and the service goes on with the next
// connection; so is an Access.log that cannot be written (once, until it can again).
class SstpServer {
public:
    static constexpr int kDataWaitMs = 4000;   // for each piece of a request
    // The longest wait for the next connection: Stop ends the loop within it even if
    // closing the listener did not release the wait. And the pause after a failed accept.
    static constexpr int kAcceptWaitMs = 1000;
    static constexpr int kAcceptRetryMs = 100;
    static constexpr size_t kBufferSize = 4096;
    // Clients that connect while one is served wait here. With room for only one, the
    // system drops the others' connection requests and they retry after seconds.
    static constexpr int kBacklog = 64;

    SstpServer();
    ~SstpServer();  // stops
    // Main thread: stops listening if it was, then listens on address and port with
    // kBacklog (port 0: the service stays off). address is a dotted IPv4 address.
    void Restart(int port, bool quiet, const std::string& address = "127.0.0.1");
    // Main thread: stops listening and ends the listener thread; a connection being
    // served is cut short.
    void Stop();
    // The port listened on; 0 while not listening.
    uint16_t ListeningPort() const;

private:
    void ListenerLoop();
    void Serve(platform::TcpConnection& connection);
    bool Stopping();
    // Waits ms, or less when Stop comes first.
    void PauseUnlessStopping(int ms);

    std::unique_ptr<platform::TcpListener> listenSocket_;
    int port_ = 0;
    bool quiet_ = false;
    std::thread listener_;
    std::mutex connectionGuard_;                     // guards connection_
    platform::TcpConnection* connection_ = nullptr;  // the one being served
    bool stopping_ = false;                          // under connectionGuard_
    std::condition_variable stopped_;                // signalled with stopping_
    bool accessLogFailing_ = false;                  // listener thread only
};

extern SstpServer* sstpServer;

// The client of sendsstp: one request, then it is thrown away.
class SstpClient {
public:
    static constexpr size_t kMaxRequest = 255;
    static constexpr size_t kMaxHost = 255;
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kIdleTimeoutMs = 10000;  // receiving ends when nothing came this long
    static constexpr size_t kMaxAnswer = 65536;   // the rest of a longer answer is not read

    // Main thread: connects, logs and sends the request, then reads and logs the answer
    // into answerLines. False (nothing sent) on every failure before the answer; a failed
    // send is logged, and so is an answer cut short by a failed receive.
    bool SendSstp(const std::string& host, int port, const std::string& script, const std::string& echo,
                  const std::string& sender);

    const std::string agent = "Tavik/1.0";
    TextList answerLines;
};

// Main thread: runs "say SCRIPT" as typed (cut to 255 bytes), logs " -> Ghost Leader :
// LEADER" and then plays the whole script.
void SayFromLeader(const std::string& script, const std::string& leader);

// How many scripts may wait for the main thread; beyond that the oldest is dropped.
constexpr size_t kLeaderQueueCapacity = 256;
// Any thread: has SayFromLeader run on the main thread as soon as it is free, for the
// scripts in the order they were queued; returns at once.
void QueueSayFromLeader(const std::string& script, const std::string& leader);
// Main thread: runs every queued script now (what the woken main loop does).
void RunQueuedSpeech();
// Main thread, at shutdown once the servers have stopped: drops what still waits, with
// one log line saying how many. ReopenLeaderQueue accepts scripts again (tests).
void ShutdownLeaderQueue();
void ReopenLeaderQueue();
