// One connection to a running tavik over TIPC.M: the client's own reply mailslot, named by
// the client name, and the server mailslot "Tavik" opened for writing. Built into the
// program (the server sends itself the quit message with one) and into the tipc library.
// Depends on nothing of the program but the mailslots. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    // Closes both mailslots; always 0.
    int32_t Disconnect();
    // Sends "name TAB command" and reads the one reply into buffer (zero-filled first).
    // Waits as long as the server exists (timeoutMs < 0) or at most timeoutMs. A null
    // buffer reads the reply into a 16-byte scratch area. -1 when not connected, when the
    // request was not written, when the reply is larger than size (it stays queued), or
    // when the server went away or the time ran out before a reply came.
    int32_t Send(const char* command, void* buffer, uint32_t size, int timeoutMs = -1);
    // Sends the request without reading a reply (it stays queued); 0 when written.
    int32_t Post(const char* command);

    bool Connected() const { return server_ != nullptr && reply_ != nullptr; }

    static constexpr const char* kServerMailslot = "Tavik";

private:
    bool WriteRequest(const char* command);

    std::string name_;
    std::unique_ptr<platform::MailslotWriter> server_;
    std::unique_ptr<platform::MailslotReader> reply_;
};
