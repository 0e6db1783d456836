// The SSTP/2.0 server (idle until restart), the SSTP client of sendsstp, and SayFromLeader,
// the speech entry of the network services.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/lists.h"

namespace platform {
class TcpConnection;
class TcpListener;
}  // namespace platform

// Serves its connections on a listener thread of its own, each as soon as its request is
// complete, so that a slow or silent client keeps no other waiting: a request of at most
// 4094 bytes ending with CR LF, which must arrive whole within kRequestWaitMs of its
// connection. For each connection in turn it queues the script for the main thread, logs
// the echo, answers 200 (complete) or 400, and writes one line to log/Access.log. At most
// kMaxConnections are open at once; later clients wait in the backlog. A failed accept,
// receive or send is logged (a client's own failure only when not quiet: the Access.log
// line tells of it) and the service goes on; so is an Access.log that cannot be written
// (once, until it can again).
class SstpServer {
public:
    static constexpr int kRequestWaitMs = 4000;  // for the whole request, from its connection
    static constexpr size_t kMaxConnections = 32;
    // The longest wait on the listener: Stop ends the loop within it even if closing the
    // listener did not release the wait. And the pause after a failed accept or wait.
    static constexpr int kAcceptWaitMs = 1000;
    static constexpr int kAcceptRetryMs = 100;
    static constexpr size_t kBufferSize = 4096;
    // Clients that connect while kMaxConnections are open wait here. With room for only
    // one, the system drops the others' connection requests and they retry after seconds.
    static constexpr int kBacklog = 64;

    SstpServer();
    ~SstpServer();  // stops
    // Main thread: stops listening if it was, then listens on address and port with
    // kBacklog (port 0: the service stays off). address is a dotted IPv4 address.
    void Restart(int port, bool quiet, const std::string& address = "127.0.0.1");
    // Main thread: stops listening and ends the listener thread; the connections still
    // being read are cut short.
    void Stop();
    // The port listened on; 0 while not listening.
    uint16_t ListeningPort() const;

private:
    struct Reading;
    enum class Outcome { kComplete, kTimedOut, kFailed, kEnded };

    void ListenerLoop();
    // Takes what a connection's wait told; true when its request is finished (outcome set).
    bool ReadSome(Reading& reading, long ready, Outcome& outcome);
    // Logs, answers and closes one connection whose request is finished.
    void Answer(Reading& reading, Outcome outcome);
    bool Stopping();
    // Waits ms, or less when Stop comes first.
    void PauseUnlessStopping(int ms);

    std::unique_ptr<platform::TcpListener> listenSocket_;
    int port_ = 0;
    bool quiet_ = false;
    std::thread listener_;
    std::mutex stopGuard_;
    bool stopping_ = false;            // under stopGuard_
    std::condition_variable stopped_;  // signalled with stopping_
    bool accessLogFailing_ = false;    // listener thread only
};

extern SstpServer* sstpServer;

// The client of sendsstp: one request, then it is thrown away.
class SstpClient {
public:
    static constexpr size_t kMaxRequest = 255;
    static constexpr size_t kMaxHost = 255;
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kAnswerWaitMs = 10000;  // for the whole exchange, connection included
    static constexpr size_t kMaxAnswer = 65536;   // the rest of a longer answer is not read

    // Main thread: connects, logs and sends the request, then reads and logs the answer
    // into answerLines: until the server closes the connection, or at most kAnswerWaitMs
    // from the start. False (nothing sent) on every failure before the answer; a failed
    // send is logged, and so is an answer cut short by a failed receive, the time limit or
    // shutdown (platform::CancelConnections).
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
