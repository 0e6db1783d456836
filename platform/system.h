// System services that the program takes from the operating system: its own path, the
// millisecond clock, the single-instance lock, starting programs and opening documents,
// the signals that ask for shutdown and the standard streams. Implemented once per
// operating system (platform/posix for Linux, platform/win32 for Windows); helpers only one
// system has stay private to its folder. The calls a test may want to replace go through
// the service table (platform/services.h); ExecutablePath, PathSeparator,
// ConnectStandardStreams, ReleaseZeroPages and ConfigureAllocator go to the system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable as the system gives it, with its own separator
// between folders ("/opt/tavik/tavik", "C:\Tavik\tavik.exe"); empty if unknown.
std::string ExecutablePath();

// The separator the system writes between folders: '/' on Linux, '\\' on Windows (where
// '/' separates folders too).
char PathSeparator();

// Milliseconds since the system started, time suspended included, cut to 32 bits (wraps
// every 49.7 days).
uint32_t Milliseconds();

// Fills `size` bytes from the system's random source, waiting for it to be seeded at boot.
// False when there is no such source.
bool RandomBytes(void* buffer, size_t size);

// An exclusive, process-wide lock with a name, held until the object is destroyed.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};
// Why AcquireInstanceLock gave no lock.
enum class LockFailure {
    Held,      // another process holds it (or it could not be taken; logged to standard error)
    Unsafe,    // the per-user place the lock lives in cannot be used safely
    Unusable,  // the lock file is a symbolic link or cannot be opened (told on standard error)
};
// Takes the lock "name" for this user without waiting; null when it cannot, with the
// reason in *why when given.
std::unique_ptr<InstanceLock> AcquireInstanceLock(const std::string& name, LockFailure* why = nullptr);
// Takes an exclusive lock on the file `path` without waiting (created owner-only when
// missing; never through a symbolic link), held until the object is destroyed. Null when
// another process holds it, also this one (Held), or when the file cannot be used
// (Unusable).
std::unique_ptr<InstanceLock> AcquireFileLock(const std::string& path, LockFailure* why = nullptr);

// Starts the program at `path` with argv (argv[0] included), without a shell, and reaps it
// when it ends. False when `path` is not an executable file or cannot be started. The
// child inherits no descriptors but the standard three. On success fills the process and
// thread IDs (the thread ID is the process ID on Linux).
bool StartProgram(const std::string& path, const std::vector<std::string>& argv,
                  int* processId, int* threadId);

// Opens a document or URL with the desktop's default handler, without a shell.
bool OpenDocument(const std::string& target);

// Calls `onSignal` (from a helper thread, never from a signal handler) once for each
// SIGINT, SIGTERM or SIGHUP. A new function replaces the previous one, the watch going on
// without a moment in which a signal takes its default action; passing an empty
// function stops the watch, restores the previous signal handling and joins the thread.
void WatchShutdownSignals(std::function<void()> onSignal);

// Reads standard input line by line on a helper thread; calls onLine for each line (without
// its LF, and without a CR before it) and onEnd once at end of input, after which reading
// stops. StopReadingStandardInput wakes the thread and joins it at once, input or not.
void StartReadingStandardInput(std::function<void(std::string)> onLine, std::function<void()> onEnd);
void StopReadingStandardInput();

// Gives a program built for the desktop its standard streams: on Windows it is started
// without a console, so the handles it inherited (pipes, files) stay and the missing ones come
// from the console of the program that started it, when there is one. Nothing on Linux.
// Called first thing.
void ConnectStandardStreams();

// Writes bytes to standard output and flushes.
void WriteStandardOutput(const std::string& bytes);

// Restricts a file or directory to its owner (0600 for files, 0700 for directories).
void MakeOwnerOnly(const std::string& path, bool isDirectory);

// The user's own folders for settings, state (logs) and added data, each ending with the
// separator: on Linux $XDG_CONFIG_HOME, $XDG_STATE_HOME and $XDG_DATA_HOME when set to
// absolute paths, else ~/.config/, ~/.local/state/ and ~/.local/share/; on Windows
// %APPDATA% for all three. All empty when the home folder is unknown.
struct UserFolders {
    std::string config;
    std::string state;
    std::string data;
};
UserFolders UserBaseFolders();

// True when this process may create and change files in the existing directory `path`.
bool CanWriteDirectory(const std::string& path);

// Gives the whole memory pages inside [data, data + size) back to the system. The memory
// must belong to this process alone and hold only zero bytes: it goes on reading as zeros
// and takes up memory again only where it is written.
void ReleaseZeroPages(void* data, size_t size);

// Sets the allocator up for a program that allocates little besides a few pictures: every
// thread allocates from one shared pool instead of a pool per thread (a pool of their own
// costs memory that saves no time), and blocks of 128 KiB and more are mapped on their own
// and go back to the system when freed (the allocator would otherwise raise that limit
// after the first such block is freed, and later pictures would stay in the pool as holes).
// Called first thing, before any thread starts.
void ConfigureAllocator();

}  // namespace platform
