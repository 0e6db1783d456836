// System services on Linux: the executable's path, the millisecond clock, the instance lock,
// starting programs, shutdown signals, and the standard streams.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/posix/posix_util.h"
#include "platform/posix/runtime_folder.h"
#include "platform/system.h"
#include "platform/system_services.h"

extern char** environ;

namespace platform {

namespace {

// An XDG base folder: the variable's value when it is an absolute path, else home + fallback.
std::string BaseFolder(const char* variable, const std::string& home, const char* fallback) {
    const char* value = std::getenv(variable);
    std::string folder = value != nullptr && value[0] == '/' ? std::string(value) : home + fallback;
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

UserFolders system_calls::UserBaseFolders() {
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
        home = value;
    } else if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir && entry->pw_dir[0] == '/') {
        home = entry->pw_dir;
    }
    if (home.empty()) return {};
    if (home.back() != '/') home += '/';
    return {BaseFolder("XDG_CONFIG_HOME", home, ".config"), BaseFolder("XDG_STATE_HOME", home, ".local/state"),
            BaseFolder("XDG_DATA_HOME", home, ".local/share")};
}

bool system_calls::CanWriteDirectory(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

std::string ExecutablePath() {
    static const std::string path = [] {  // asked for every file the program opens
        char buffer[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
        return std::string(buffer, static_cast<size_t>(n));
    }();
    return path;
}

char PathSeparator() { return '/'; }

uint32_t system_calls::Milliseconds() {
    // Counts the time the machine was suspended too, as the program's deadlines expect.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

bool system_calls::RandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// ---------------------------------------------------------------- instance lock

namespace {

class FileLock : public InstanceLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { close(fd_); }  // closing the descriptor releases the lock

private:
    int fd_;
};

}  // namespace

std::unique_ptr<InstanceLock> system_calls::AcquireFileLock(const std::string& path, LockFailure* why) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            std::fprintf(stderr, "tavik: the lock file %s is a symbolic link; remove it\n", path.c_str());
        else
            std::fprintf(stderr, "tavik: cannot open the lock file %s: %s\n", path.c_str(), std::strerror(errno));
        if (why) *why = LockFailure::Unusable;
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            std::fprintf(stderr, "tavik: cannot lock %s: %s\n", path.c_str(), std::strerror(errno));
        if (why) *why = LockFailure::Held;
        close(fd);
        return nullptr;
    }
    return std::make_unique<FileLock>(fd);
}

std::unique_ptr<InstanceLock> AcquireLockFile(const std::string& path) {
    return system_calls::AcquireFileLock(path, nullptr);
}

std::unique_ptr<InstanceLock> system_calls::AcquireInstanceLock(const std::string& name, LockFailure* why) {
    std::string folder = RuntimeDirectory();
    if (folder.empty()) {
        if (why) *why = LockFailure::Unsafe;
        return nullptr;
    }
    return system_calls::AcquireFileLock(folder + name + ".lock", why);
}

// ---------------------------------------------------------------- starting programs

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first executable file named `name` in the folders of PATH.
std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        std::string candidate(folder.empty() ? std::string_view(".") : folder);
        candidate.append(1, '/').append(name);
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) return "";
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace

bool system_calls::StartProgram(const std::string& path, const std::vector<std::string>& argv, int* processId,
                  int* threadId) {
    // glibc reports a failed exec only through the child's exit status; check first.
    if (!IsExecutableFile(path)) return false;

    std::vector<std::string> args = argv;
    if (args.empty()) args.push_back(path);
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    // The child starts with default signal handling and an empty mask, whatever this
    // process has set up, and inherits none of our descriptors but the standard three.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTTIN}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;

    // Reap the child when it ends, so that it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();

    if (processId) *processId = pid;
    if (threadId) *threadId = pid;
    return true;
}

bool system_calls::OpenDocument(const std::string& target) {
    std::string opener = FindInPath("xdg-open");
    if (opener.empty()) {
        std::fprintf(stderr, "tavik: xdg-open is not installed; cannot open %s\n", target.c_str());
        return false;
    }
    return StartProgram(opener, {"xdg-open", target}, nullptr, nullptr);
}

// ---------------------------------------------------------------- shutdown signals

namespace {

constexpr int kShutdownSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal handler only writes the signal number into a pipe; a helper thread reads it.
std::atomic<int> signalPipeWrite{-1};

void OnShutdownSignal(int signo) {
    int saved = errno;
    int fd = signalPipeWrite.load();
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(signo);
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

struct SignalWatch {
    std::mutex mutex;  // serialises starting and stopping
    // What a signal calls: replaced in place while the watch runs, so that the handlers stay
    // installed across a replacement, which waits for a call of the old function to end.
    struct Call {
        std::mutex mutex;
        std::condition_variable idle;
        std::function<void()> function;
        int running = 0;
    };
    std::shared_ptr<Call> call = std::make_shared<Call>();

    void Replace(std::function<void()> onSignal) {
        std::unique_lock<std::mutex> hold(call->mutex);
        call->function = std::move(onSignal);
        // From inside the old function (the watch thread) there is nothing to wait for.
        if (thread.get_id() != std::this_thread::get_id())
            call->idle.wait(hold, [this] { return call->running == 0; });
    }
    WakePipe signals;
    WakePipe stop;
    std::thread thread;
    struct sigaction previous[3] {};
    bool active = false;

    void Stop() {
        if (!active) return;
        for (size_t i = 0; i < 3; ++i) sigaction(kShutdownSignals[i], &previous[i], nullptr);
        signalPipeWrite.store(-1);
        stop.Wake();
        active = false;
        if (thread.get_id() == std::this_thread::get_id()) {
            // Asked from inside the callback: the thread sees the wake and ends by itself;
            // its pipes stay open for it, so that their numbers are not reused under it.
            thread.detach();
            signals.readFd = signals.writeFd = stop.readFd = stop.writeFd = -1;
            return;
        }
        if (thread.joinable()) thread.join();
        signals.Close();
        stop.Close();
    }

    void Start(std::function<void()> onSignal) {
        if (!signals.Open() || !stop.Open()) {
            std::fprintf(stderr, "tavik: cannot watch shutdown signals: %s\n", std::strerror(errno));
            signals.Close();
            stop.Close();
            return;
        }
        signalPipeWrite.store(signals.writeFd);
        struct sigaction action {};
        action.sa_handler = OnShutdownSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < 3; ++i) sigaction(kShutdownSignals[i], &action, &previous[i]);
        int signalFd = signals.readFd;
        int stopFd = stop.readFd;
        call = std::make_shared<Call>();
        call->function = std::move(onSignal);
        thread = std::thread([signalFd, stopFd, call = call] {
            for (;;) {
                pollfd fds[2] = {{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (fds[1].revents) return;
                if (fds[0].revents & POLLIN) {
                    unsigned char bytes[16];
                    ssize_t n = read(signalFd, bytes, sizeof bytes);
                    for (ssize_t i = 0; i < n; ++i) {
                        std::function<void()> onSignal;
                        {
                            std::lock_guard<std::mutex> hold(call->mutex);
                            onSignal = call->function;
                            ++call->running;
                        }
                        onSignal();
                        std::lock_guard<std::mutex> hold(call->mutex);
                        --call->running;
                        call->idle.notify_all();
                    }
                }
            }
        });
        active = true;
    }
};

// Never destroyed: a signal that arrives while the process ends still finds the watch (and
// a running watch thread is no reason to abort at exit).
SignalWatch& TheSignalWatch() {
    static SignalWatch* watch = new SignalWatch;
    return *watch;
}

}  // namespace

void system_calls::WatchShutdownSignals(std::function<void()> onSignal) {
    SignalWatch& watch = TheSignalWatch();
    std::lock_guard<std::mutex> lock(watch.mutex);
    if (watch.active && onSignal) {
        watch.Replace(std::move(onSignal));
        return;
    }
    watch.Stop();
    if (onSignal) watch.Start(std::move(onSignal));
}

// ---------------------------------------------------------------- standard streams

namespace {

struct StdinReader {
    std::mutex mutex;
    LineReader reader;
};

StdinReader& TheStdinReader() {
    static StdinReader stdinReader;
    return stdinReader;
}

}  // namespace

void system_calls::StartReadingStandardInput(std::function<void(std::string)> onLine, std::function<void()> onEnd) {
    StdinReader& r = TheStdinReader();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.reader.Stop();
    // Started in the background of a shell, reading the terminal would stop the whole
    // process (SIGTTIN). Ignored, the read fails instead, which ends the input.
    if (isatty(STDIN_FILENO)) signal(SIGTTIN, SIG_IGN);
    r.reader.Start(STDIN_FILENO, std::move(onLine), std::move(onEnd));
}

void system_calls::StopReadingStandardInput() {
    StdinReader& r = TheStdinReader();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.reader.Stop();
}

void ConnectStandardStreams() {}

void system_calls::WriteStandardOutput(const std::string& bytes) {
    std::fflush(stdout);  // keep the order with anything written through stdio
    // A reader that went away must not kill the program with SIGPIPE: block it for this
    // thread while writing and discard one that the write raised.
    sigset_t pipeSet, oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;

    size_t done = 0;
    bool broken = false;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            broken = errno == EPIPE;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (broken && !wasPending) {
        timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
}

void system_calls::MakeOwnerOnly(const std::string& path, bool isDirectory) {
    if (chmod(path.c_str(), isDirectory ? 0700 : 0600) != 0)
        std::fprintf(stderr, "tavik: cannot restrict %s to its owner: %s\n", path.c_str(), std::strerror(errno));
}

void ReleaseZeroPages(void* data, size_t size) {
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (data == nullptr || page == 0) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void ConfigureAllocator() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // a fixed threshold: the allocator no longer moves it
#endif
}

}  // namespace platform
