// The SSTP server (idle until restart), the SSTP client of sendsstp, and SayFromLeader, the
// speech entry of the network services.
#pragma once

#include <cstddef>
#include <string>

class SstpServer {
public:
    SstpServer();
    ~SstpServer();
    // Stops listening if it was, then listens on port (0: stays off).
    void Restart(int port, bool quiet);
};

extern SstpServer* sstpServer;

// Sends a script to an SSTP server; false when the exchange failed.
bool SendSstp(const std::string& host, int port, const std::string& script, const std::string& echo,
              const std::string& sender);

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
