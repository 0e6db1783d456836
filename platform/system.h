// System services that the program takes from the operating system: its own directory,
// the millisecond clock, the per-user runtime folder and the single-instance lock,
// starting programs and opening documents, and the signals that ask for shutdown.
// Implemented once per operating system (platform/posix for Linux).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable ("/opt/tavik/tavik"); empty if unknown.
std::string ExecutablePath();

// Milliseconds of a monotonic clock, cut to 32 bits (wraps every 49.7 days).
uint32_t Milliseconds();

// The per-user runtime folder ($XDG_RUNTIME_DIR/tavik, else /tmp/tavik-<uid>), created with
// mode 0700, ending with '/'. Empty when it cannot be made safe (not a directory owned by
// the user, or a symbolic link).
std::string RuntimeDirectory();

// An exclusive, process-wide lock with a name, held until the object is destroyed.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};
// Takes the lock "name" without waiting; null when another process holds it.
std::unique_ptr<InstanceLock> AcquireInstanceLock(const std::string& name);
// The same on a lock file of its own (created owner-only): null when it is held already,
// also by this process, or cannot be opened.
std::unique_ptr<InstanceLock> AcquireLockFile(const std::string& path);

// Starts the program at `path` with argv (argv[0] included), without a shell, and reaps it
// when it ends. False when `path` is not an executable file or cannot be started. The
// child inherits no descriptors but the standard three. On success fills the process and
// thread IDs (the thread ID is the process ID on Linux).
bool StartProgram(const std::string& path, const std::vector<std::string>& argv,
                  int* processId, int* threadId);

// Opens a document or URL with the desktop's default handler, without a shell.
bool OpenDocument(const std::string& target);

// Calls `onSignal` (from a helper thread, never from a signal handler) once for each
// SIGINT, SIGTERM or SIGHUP. A new function replaces the previous one; passing an empty
// function stops the watch, restores the previous signal handling and joins the thread.
void WatchShutdownSignals(std::function<void()> onSignal);

// Reads standard input line by line on a helper thread; calls onLine for each line (without
// its LF, and without a CR before it) and onEnd once at end of input, after which reading
// stops. StopReadingStandardInput wakes the thread and joins it at once, input or not.
void StartReadingStandardInput(std::function<void(std::string)> onLine, std::function<void()> onEnd);
void StopReadingStandardInput();

// Writes bytes to standard output and flushes.
void WriteStandardOutput(const std::string& bytes);

// Restricts a file or directory to its owner (0600 for files, 0700 for directories).
void MakeOwnerOnly(const std::string& path, bool isDirectory);

// The user's own folders for settings, state (logs) and added data, each ending with '/':
// $XDG_CONFIG_HOME, $XDG_STATE_HOME and $XDG_DATA_HOME when set to absolute paths, else
// ~/.config/, ~/.local/state/ and ~/.local/share/. All empty when the home folder is unknown.
struct UserFolders {
    std::string config;
    std::string state;
    std::string data;
};
UserFolders UserBaseFolders();

// True when this process may create and change files in the existing directory `path`.
bool CanWriteDirectory(const std::string& path);

}  // namespace platform
