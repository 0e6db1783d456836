// The program's calls into the system: files and links, programs and documents, locks,
// the user's folders, the standard streams, shutdown signals, the clock and the random
// source, and sockets, mailslots, timers, power events, start at login and speech, as one
// table of named entries: the calls as function pointers, the object services as the
// factories that make them. By default the entries are the system's own; a test replaces one entry by its
// name (ServiceOverride) or installs a whole table of its own (ReplaceServices), and the
// previous table is in use again when the override ends. Replace entries before the code
// under test uses them: a call already under way finishes on the table it began with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/mailslot.h"
#include "platform/power.h"
#include "platform/socket.h"
#include "platform/speech.h"
#include "platform/system.h"
#include "platform/timer.h"

namespace platform {

struct ServiceTable {
    // ---- Files, looked at and read. Names are the program's bytes (see file_names.h).

    // What `path` is, following links; type Missing when it does not exist or cannot be told.
    FileStatus (*fileStatus)(const char* path);
    // The entries of the directory `path` (without "." and ".."), in the system's order,
    // into `entries` (emptied first). False when it cannot be listed or the listing broke
    // off; then `entries` holds those read before.
    bool (*listDirectory)(const char* path, std::vector<DirectoryEntry>& entries);
    // Opens an existing file for reading. kNoFile on failure. Closed with `closeFile`.
    FileHandle (*openForReading)(const char* path);
    // Reads up to `size` bytes from `offset` on. The count read, 0 at the end of the file,
    // -1 on an error.
    long (*readFile)(FileHandle file, void* buffer, size_t size, uint64_t offset);

    // ---- Files, written.

    // Opens `path` for writing. permissions < 0: the system's default ones, else exactly
    // these. kNoFile on failure.
    FileHandle (*openForWriting)(const char* path, OpenMode mode, int permissions);
    // Writes all bytes; false when not all were written.
    bool (*writeFile)(FileHandle file, const void* bytes, size_t size);
    // Makes what was written durable on the disk; false on failure.
    bool (*flushFile)(FileHandle file);
    // Closes a file opened for reading or writing (always); false when closing failed.
    bool (*closeFile)(FileHandle file);
    // Renames `from` over `to`, replacing it, durably; false on failure.
    bool (*renameFile)(const char* from, const char* to);
    // Removes the file; false on failure.
    bool (*removeFile)(const char* path);
    // Creates the directory `path` (one level). True when it was made, false when it
    // existed already or could not be made.
    bool (*createDirectory)(const char* path);

    // ---- Links and resolved names.

    // What `path` itself is, a link in its place not followed: Link, NoLink (something
    // else, or nothing there), or Unknown when it cannot be told (no permission on the way).
    LinkStatus (*linkStatus)(const char* path);
    // The name the symbolic link `path` holds, as it is written in the link (relative to the
    // link's folder when it is not absolute), into `target`. False when `path` is no link or
    // cannot be read; then `target` is unchanged.
    bool (*readLink)(const char* path, std::string& target);
    // `path` made absolute, with the links of the part that exists followed and ".", ".."
    // and doubled separators of the rest taken out (the rest need not exist), into
    // `resolved`. False when it cannot be resolved; then `resolved` is unchanged.
    bool (*resolvePath)(const char* path, std::string& resolved);

    // ---- Programs, locks, folders, streams, signals, clock and randomness: the calls of
    // platform/system.h, with the contracts given there; its free functions call these.

    bool (*startProgram)(const std::string& path, const std::vector<std::string>& argv, int* processId,
                         int* threadId);
    bool (*openDocument)(const std::string& target);
    std::unique_ptr<InstanceLock> (*acquireInstanceLock)(const std::string& name, LockFailure* why);
    std::unique_ptr<InstanceLock> (*acquireFileLock)(const std::string& path, LockFailure* why);
    void (*makeOwnerOnly)(const std::string& path, bool isDirectory);
    bool (*canWriteDirectory)(const std::string& path);
    UserFolders (*userBaseFolders)();
    void (*startReadingStandardInput)(std::function<void(std::string)> onLine, std::function<void()> onEnd);
    void (*stopReadingStandardInput)();
    void (*writeStandardOutput)(const std::string& bytes);
    void (*watchShutdownSignals)(std::function<void()> onSignal);
    uint32_t (*milliseconds)();
    bool (*randomBytes)(void* buffer, size_t size);

    // ---- Object services: the factories that make them. Each lives as long as the table.

    SocketFactory* sockets;
    MailslotFactory* mailslots;
    TimerFactory* timers;
    PowerWatchFactory* power;
    StartAtLoginService* startAtLogin;
    SpeechEngineFactory* speech;

    bool operator==(const ServiceTable&) const = default;
};

// The table in use. Any thread.
const ServiceTable& Services();
// The system's calls; lives as long as the process.
const ServiceTable& SystemServices();
// Makes Services answer `table` (null: the system's again). The table must outlive its use.
void ReplaceServices(const ServiceTable* table);

// A copy of `table` that lives as long as the process (equal tables share one), so that a
// call that began on it can still finish after its override ended.
const ServiceTable* Retain(const ServiceTable& table);

// Replaces one entry of the table in use, named by its member, until the override ends;
// then the table that was in use before is in use again. Overrides end in the reverse order
// of their start.
//     ServiceOverride reads(&ServiceTable::readFile, FailingRead);
template <typename Entry>
class ServiceOverride {
public:
    ServiceOverride(Entry ServiceTable::*entry, std::type_identity_t<Entry> value) : previous_(&Services()) {
        ServiceTable changed = *previous_;
        changed.*entry = value;
        ReplaceServices(Retain(changed));
    }
    ~ServiceOverride() { ReplaceServices(previous_); }
    ServiceOverride(const ServiceOverride&) = delete;
    ServiceOverride& operator=(const ServiceOverride&) = delete;

    // The table that was in use before this override.
    const ServiceTable& Previous() const { return *previous_; }

private:
    const ServiceTable* previous_;
};

}  // namespace platform
