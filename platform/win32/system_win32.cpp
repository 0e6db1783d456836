// System services on Windows: the executable's path, the millisecond clock, the named
// mutex that keeps one instance, CreateProcessA and ShellExecuteA, the console's control
// events as shutdown requests, and the standard streams.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <bcrypt.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/line_splitter.h"
#include "platform/system.h"
#include "platform/system_services.h"
#include "platform/win32/text_win32.h"

namespace platform {

namespace {

// True when the path ends with a separator; the second byte of a double-byte character
// is no separator, even where it is the byte of a backslash.
bool EndsWithSeparator(const std::string& path) {
    bool separator = false;
    for (size_t i = 0; i < path.size(); ++i) {
        separator = path[i] == '\\' || path[i] == '/';
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) ++i;
    }
    return separator;
}

// An absolute folder from the environment, with a backslash after it; empty when unset or
// relative.
std::string EnvironmentFolder(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !((value[0] != '\0' && value[1] == ':') || (value[0] == '\\' && value[1] == '\\'))) return "";
    std::string folder = value;
    if (!EndsWithSeparator(folder)) folder += '\\';
    return folder;
}

}  // namespace

UserFolders system_calls::UserBaseFolders() {
    // Profile, logs and added data together in %APPDATA%\tavik, where Windows users look.
    const std::string roaming = EnvironmentFolder("APPDATA");
    if (roaming.empty()) return {};
    return {roaming, roaming, roaming};
}

bool system_calls::CanWriteDirectory(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // Access lists decide, so ask by making a file that removes itself when closed.
    std::string probe = path;
    if (!EndsWithSeparator(probe)) probe += '\\';
    probe += ".tavik-write-probe-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetCurrentThreadId());
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::string ExecutablePath() {
    // In the ANSI code page, as the A functions read names. A folder whose name that code
    // page cannot spell is named by its short name; without one the path keeps a '?' for
    // what is missing, which names no file.
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return "";
    path.resize(n);
    bool lossy = false;
    const std::string bytes = win32::Narrow(CP_ACP, path, &lossy);
    if (!lossy) return bytes;
    std::wstring shortPath(32768, L'\0');
    const DWORD m = GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (m == 0 || m >= shortPath.size()) return bytes;
    shortPath.resize(m);
    const std::string shortBytes = win32::Narrow(CP_ACP, shortPath, &lossy);
    return lossy ? bytes : shortBytes;
}

char PathSeparator() { return '\\'; }

uint32_t system_calls::Milliseconds() {
    // timeGetTime counts the time the machine was suspended, as the deadlines expect.
    return timeGetTime();
}

bool system_calls::RandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ULONG piece = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        out += piece;
        size -= piece;
    }
    return true;
}

// ---------------------------------------------------------------- instance lock

namespace {

class MutexLock : public InstanceLock {
public:
    explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
    ~MutexLock() override { CloseHandle(mutex_); }  // the last handle removes the name

private:
    HANDLE mutex_;
};

}  // namespace

std::unique_ptr<InstanceLock> system_calls::AcquireInstanceLock(const std::string& name, LockFailure* why) {
    // A named mutex of the session: whoever created it first holds the name. Names with a
    // backslash would name a namespace; they become part of the one name instead.
    std::string objectName = "Local\\";
    for (char c : name) objectName += c == '\\' ? '/' : c;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, objectName.c_str());
    DWORD error = GetLastError();
    if (mutex && error != ERROR_ALREADY_EXISTS) return std::make_unique<MutexLock>(mutex);
    if (mutex) CloseHandle(mutex);
    else std::fprintf(stderr, "tavik: cannot create the mutex %s (error %lu)\n", objectName.c_str(), error);
    if (why) *why = LockFailure::Held;
    return nullptr;
}

namespace {

class HandleLock : public InstanceLock {
public:
    explicit HandleLock(HANDLE file) : file_(file) {}
    ~HandleLock() override { CloseHandle(file_); }  // closing the file ends the exclusive use

private:
    HANDLE file_;
};

}  // namespace

std::unique_ptr<InstanceLock> system_calls::AcquireFileLock(const std::string& path, LockFailure* why) {
    // Opened without sharing: nobody else opens the file while we hold it.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return std::make_unique<HandleLock>(file);
        CloseHandle(file);
        std::fprintf(stderr, "tavik: the lock file %s is a link; remove it\n", path.c_str());
        if (why) *why = LockFailure::Unusable;
        return nullptr;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
        if (why) *why = LockFailure::Held;
    } else {
        std::fprintf(stderr, "tavik: cannot open the lock file %s (error %lu)\n", path.c_str(), error);
        if (why) *why = LockFailure::Unusable;
    }
    return nullptr;
}

// ---------------------------------------------------------------- starting programs

namespace {

// One argument quoted so that the C runtime's command-line parser gives it back unchanged.
void AppendArgument(std::string& line, const std::string& arg) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') line.append(backslashes * 2 + 1, '\\');
        else line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

bool system_calls::StartProgram(const std::string& path, const std::vector<std::string>& argv, int* processId,
                  int* threadId) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    std::string line;
    if (argv.empty()) AppendArgument(line, path);
    for (const std::string& arg : argv) AppendArgument(line, arg);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handle of ours is inherited.
    if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (processId) *processId = static_cast<int>(process.dwProcessId);
    if (threadId) *threadId = static_cast<int>(process.dwThreadId);
    return true;
}

bool system_calls::OpenDocument(const std::string& target) {
    HINSTANCE result = ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// ---------------------------------------------------------------- shutdown requests

namespace {

// Ctrl+C, Ctrl+Break, closing the console, log-off and shutdown arrive on a thread that
// the system starts for each event; that thread calls the function.
struct ControlWatch {
    std::mutex mutex;  // guards onSignal
    std::function<void()> onSignal;
    bool installed = false;
};

ControlWatch& TheControlWatch() {
    static ControlWatch watch;
    return watch;
}

BOOL WINAPI OnControlEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        ControlWatch& watch = TheControlWatch();
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(watch.mutex);
            call = watch.onSignal;
        }
        if (!call) return FALSE;
        call();
        return TRUE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

void system_calls::WatchShutdownSignals(std::function<void()> onSignal) {
    ControlWatch& watch = TheControlWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.onSignal = std::move(onSignal);
    const bool want = static_cast<bool>(watch.onSignal);
    if (want != watch.installed) {
        SetConsoleCtrlHandler(OnControlEvent, want ? TRUE : FALSE);
        watch.installed = want;
    }
}

// ---------------------------------------------------------------- standard streams

namespace {

// Reads standard input on a helper thread. Stop cancels a read that waits for input
// (CancelSynchronousIo); where the system cannot cancel it (Wine, on a pipe from a Unix
// process) the thread is left to its read and ends by itself, without another callback,
// when the read returns or the process ends.
struct StdinSession {
    std::function<void(std::string)> onLine;
    std::function<void()> onEnd;
    std::atomic<bool> stop{false};
    std::atomic<bool> reading{false};   // inside ReadFile, no callback running
    std::atomic<bool> finished{false};
    std::atomic<HANDLE> thread{nullptr};  // for CancelSynchronousIo; set before the first read
};

void ReadStandardInput(const std::shared_ptr<StdinSession>& s) {
    HANDLE self = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    s->thread = self;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    LineSplitter lines([&s](std::string line) {
        if (!s->stop) s->onLine(std::move(line));
    });
    char buffer[4096];
    bool stopped = false;
    while (input && input != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        s->reading = true;
        const bool got = !s->stop && ReadFile(input, buffer, sizeof buffer, &n, nullptr);
        s->reading = false;
        if (s->stop) {
            stopped = true;  // no end-of-input report
            break;
        }
        if (!got || n == 0) break;
        lines.Feed(buffer, n);
    }
    if (!stopped) {
        lines.Finish();
        if (!s->stop) s->onEnd();
    }
    s->finished = true;
}

class StdinReader {
public:
    ~StdinReader() { Stop(); }

    void Start(std::function<void(std::string)> onLine, std::function<void()> onEnd) {
        Stop();
        session_ = std::make_shared<StdinSession>();
        session_->onLine = std::move(onLine);
        session_->onEnd = std::move(onEnd);
        thread_ = std::thread([s = session_] { ReadStandardInput(s); });
    }

    void Stop() {
        if (!session_) return;
        std::shared_ptr<StdinSession> s = std::move(session_);
        s->stop = true;
        if (thread_.get_id() != std::this_thread::get_id()) {
            // Wait for a callback in progress to end; cancel a read, give it 200 ms.
            int waitedInRead = 0;
            while (!s->finished && waitedInRead < 200) {
                if (s->reading) {
                    if (HANDLE t = s->thread.load()) CancelSynchronousIo(t);
                    ++waitedInRead;
                }
                Sleep(1);
            }
        }
        if (s->finished) thread_.join();
        else thread_.detach();  // blocked in a read nobody can cancel; it calls back no more
        if (s->finished) {
            if (HANDLE t = s->thread.exchange(nullptr)) CloseHandle(t);
        }
    }

private:
    std::shared_ptr<StdinSession> session_;
    std::thread thread_;
};

struct StdinState {
    std::mutex mutex;
    StdinReader reader;
};

StdinState& TheStdinState() {
    static StdinState state;
    return state;
}

}  // namespace

void system_calls::StartReadingStandardInput(std::function<void(std::string)> onLine, std::function<void()> onEnd) {
    StdinState& s = TheStdinState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reader.Start(std::move(onLine), std::move(onEnd));
}

void system_calls::StopReadingStandardInput() {
    StdinState& s = TheStdinState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reader.Stop();
}

void ConnectStandardStreams() {
    struct Stream {
        DWORD which;
        const char* device;
        const char* mode;
        FILE* file;
    };
    const Stream streams[] = {{STD_INPUT_HANDLE, "CONIN$", "r", stdin},
                              {STD_OUTPUT_HANDLE, "CONOUT$", "w", stdout},
                              {STD_ERROR_HANDLE, "CONOUT$", "w", stderr}};
    auto missing = [](DWORD which) {
        HANDLE handle = GetStdHandle(which);
        return !handle || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
    };
    bool any = false;
    for (const Stream& stream : streams) any = any || missing(stream.which);
    if (!any || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    for (const Stream& stream : streams) {
        if (!missing(stream.which)) continue;
        HANDLE handle = CreateFileA(stream.device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        SetStdHandle(stream.which, handle);
        std::freopen(stream.device, stream.mode, stream.file);  // for what is written through stdio
    }
}

void system_calls::WriteStandardOutput(const std::string& bytes) {
    std::fflush(stdout);  // keep the order with anything written through stdio
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!output || output == INVALID_HANDLE_VALUE) return;
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD piece = bytes.size() - done > 0x10000 ? 0x10000 : static_cast<DWORD>(bytes.size() - done);
        DWORD n = 0;
        if (!::WriteFile(output, bytes.data() + done, piece, &n, nullptr) || n == 0) break;  // reader gone
        done += n;
    }
}

void system_calls::MakeOwnerOnly(const std::string&, bool) {
    // Files under the user's own folders are private to the user by their inherited access
    // lists; a program directory elsewhere keeps the access its owner gave it.
}

void ReleaseZeroPages(void*, size_t) {
    // Windows can only discard pages whose contents then become undefined, not zero; the
    // pages stay as they are.
}

void ConfigureAllocator() {
    // The process heap is one pool for every thread already and maps large blocks on its own.
}

}  // namespace platform
