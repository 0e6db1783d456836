// Mailslots: named, message-oriented, one-reader channels local to the user's session.
// On Linux: Unix-domain datagram sockets in the runtime folder's mailslot/ (mode 0700); on
// Windows: the system's mailslots "\\.\mailslot\NAME".
// At most 4096 bytes per message. Built into both the program and the tipc library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

constexpr size_t kMailslotMaxMessage = 4096;

class MailslotWriter;

// The reading end, owned by whoever created the mailslot.
class MailslotReader {
public:
    virtual ~MailslotReader() = default;
    // Waits for one message (timeoutMs < 0: as long as it takes). Returns the message size,
    // or kReadTooSmall when the buffer is smaller than the message (left queued; its size
    // is in *needed if given), kReadTimeout, or kReadClosed after Close or on an error.
    // When the message came with its way back (Write with returnTo) and returnPath is
    // given, *returnPath is a writer to that very mailslot, else null: it reaches the
    // mailslot that sent the message, never a later one that took over its name.
    virtual long Read(void* buffer, size_t size, int timeoutMs = -1, size_t* needed = nullptr,
                      std::unique_ptr<MailslotWriter>* returnPath = nullptr) = 0;
    // Releases a reader blocked in Read (it returns kReadClosed) and refuses later reads.
    // Any thread.
    virtual void Close() = 0;
    static constexpr long kReadTooSmall = -2;
    static constexpr long kReadTimeout = -3;
    static constexpr long kReadClosed = -1;
};

// A writing end: opened on an existing mailslot.
class MailslotWriter {
public:
    virtual ~MailslotWriter() = default;
    // Sends one message; false if it is too large or nobody reads the mailslot any more.
    // While the reader's queue is full it waits for room, at most timeoutMs (< 0: as long
    // as the reader exists). With returnTo, the way back to that mailslot of this process
    // goes along where the system can carry one (Linux); the message stays the same.
    virtual bool Write(const void* bytes, size_t size, int timeoutMs = -1, MailslotReader* returnTo = nullptr) = 0;
    // True while the mailslot's reader still exists.
    virtual bool ReaderAlive() = 0;
};

// What makes mailslots: the service table's `mailslots` (platform/services.h); the
// functions below are its calls. The tipc library, which holds no table, has the system's.
class MailslotFactory {
public:
    virtual ~MailslotFactory() = default;
    virtual std::unique_ptr<MailslotReader> CreateReader(const std::string& name) = 0;  // CreateMailslotReader
    virtual std::unique_ptr<MailslotWriter> Open(const std::string& name) = 0;          // OpenMailslot
    virtual size_t RemoveStale() = 0;                                                    // RemoveStaleMailslots
};

// Creates the mailslot `name` (any bytes but NUL, up to 255). Fails when a live reader
// holds that name; a name left behind by a crashed process is taken over. A name that is
// no plain file name (empty, ".", "..", with '/', beginning with '#', or too long for a
// socket address) is stored under a fixed-length digest of itself.
std::unique_ptr<MailslotReader> CreateMailslotReader(const std::string& name);
// Opens the mailslot `name` for writing; null when no reader holds it.
std::unique_ptr<MailslotWriter> OpenMailslot(const std::string& name);
// Removes what readers that ended without closing (killed processes) left behind, and
// leaves every mailslot alone that a live reader of any process holds. Returns how many
// names were removed.
size_t RemoveStaleMailslots();

}  // namespace platform
