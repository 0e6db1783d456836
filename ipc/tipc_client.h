// One connection to a running tavik over TIPC.M: the client's own reply mailslot, named by
// the client name, and the server mailslot "Tavik" opened for writing. Built into the
// program (the server sends itself the quit message with one) and into the tipc library.
// Depends on nothing of the program but the mailslots. One thread at a time, but for
// Interrupt.
//
// Each Send returns its own command's answer: a reply is never left for a later Send to
// read. A reply that does not fit the buffer is read and dropped; the reply to a request
// whose Send did not wait for it (Post, a time-out, Interrupt) is read and dropped before
// the next request goes out. Disconnect waits a little for such a reply still on its way;
// if it has not come, the reply mailslot stays open (holding the name) until it has come or
// the server is gone, so that it never reaches a later connection of the same name; a
// later Connect under that name takes the mailslot over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mailslot.h"

class TipcClient {
public:
    TipcClient();
    ~TipcClient();
    TipcClient(const TipcClient&) = delete;
    TipcClient& operator=(const TipcClient&) = delete;

    // Creates the reply mailslot `name` (no TAB, at most 255 bytes) and opens the server
    // mailslot; 0 when connected, -1 otherwise (then nothing is held). A connected client
    // is disconnected first.
    int32_t Connect(const char* name);
    // Closes both mailslots (see above for a reply still on its way); always 0.
    int32_t Disconnect();
    // Sends "name TAB command" and reads the one reply into buffer (zero-filled first).
    // Waits as long as the server exists (timeoutMs < 0) or at most timeoutMs. A null
    // buffer reads the reply into a 16-byte scratch area. -1 when not connected, when the
    // request was not written, when the reply is larger than size (it is dropped), when
    // the server went away or the time ran out before a reply came, or when interrupted.
    int32_t Send(const char* command, void* buffer, uint32_t size, int timeoutMs = -1);
    // Sends the request without waiting for its reply (the next request drops it); 0 when
    // written.
    int32_t Post(const char* command);
    // Any thread: while on (calls nest), no Send starts and a Send waiting for its reply
    // returns -1 within a tenth of a second.
    void Interrupt(bool on);

    bool Connected() const { return current_.Connected(); }

    static constexpr const char* kServerMailslot = "Tavik";

private:
    struct Connection {
        std::string name;
        std::unique_ptr<platform::MailslotWriter> server;
        std::unique_ptr<platform::MailslotReader> reply;
        unsigned owed = 0;  // replies on their way that nobody waits for

        bool Connected() const { return server != nullptr && reply != nullptr; }
    };
    enum class Outcome { kReply, kTooLarge, kTimeout, kInterrupted, kGone };

    bool Interrupted() const { return interrupts_.load() > 0; }
    // Waits for the next reply (timeoutMs < 0: while the server lives); a reply that fits
    // is in buffer.
    Outcome AwaitReply(Connection& connection, void* buffer, size_t size, int timeoutMs, bool interruptible = true);
    // Reads and drops the replies owed; false when the time ran out or when interrupted.
    bool DropOwedReplies(int timeoutMs);
    bool WriteRequest(const char* command);
    // Drops what has come for the kept mailslots and closes those done with.
    void ReapKept();

    Connection current_;
    std::vector<Connection> kept_;  // disconnected, waiting for replies still owed
    std::atomic<int> interrupts_{0};
};
