// System services: the executable's path, the clock, the instance lock, starting
// programs, shutdown signals, the standard streams and the user's folders; each system's
// own behaviour where the systems differ.
#include <gtest/gtest.h>

#include "test_support.h"

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "platform/posix/runtime_folder.h"
#endif
#include "platform/system.h"
#include "platform_fd_redirect.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_support::WaitFor;

namespace {

using Clock = std::chrono::steady_clock;

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

// The page size on Windows is fixed here, while other systems are asked at run time because it
// differs between machines. The sizes and offsets of the page test are built from it.
size_t PageSize() {
#ifdef _WIN32
    return 4096;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// A scratch folder, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device random;
        // create_directory returns false when the folder already exists, so another number is
        // drawn and two runs never share a folder. Other errors throw and end the loop.
        do {
            path = fs::temp_directory_path() / ("tavik-test-" + std::to_string(random()));
        } while (!fs::create_directory(path));
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
#ifndef _WIN32
    std::string Script(const std::string& name, const std::string& body) const {
        std::string file = File(name);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is made executable and run.
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        chmod(file.c_str(), 0755);
        return file;
    }
#endif
};

// A file that doesn't exist reads as an empty string, so a test can poll for output before the
// child has created it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(System, ExecutablePathAndClock) {
    // The stem leaves out an extension such as .exe, so the name is the same on each system.
    EXPECT_EQ(fs::path(ExecutablePath()).stem(), "tavik_unit_tests");
    uint32_t a = Milliseconds();
    std::this_thread::sleep_for(20ms);  // the time that the clock must see pass
    uint32_t b = Milliseconds();
    // The unsigned difference survives the counter's wrap: with a = 0xFFFFFFF8 and b = 12, b - a
    // is 20.
    EXPECT_GE(static_cast<int32_t>(b - a), 20);  // wrap-safe difference
}

// Only whole pages inside the range go back: the bytes around it, on the same pages as
// its ends, keep their values, and the range still reads as zeros and can be written.
TEST(System, ReleaseZeroPagesKeepsWhatLiesAroundTheRange) {
    const size_t page = PageSize();
    // Offsets and sizes are chosen so that ranges start and end at different places within a page,
    // and include one shorter than a page and an empty one.
    for (size_t offset : {size_t{0}, size_t{1}, page - 3}) {
        for (size_t size : {size_t{0}, page - 1, 3 * page + 5, 5 * page}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " size " << size);
            // Eight pages leave room on both sides of the largest case: one page, an offset of
            // page - 3 and five pages end at 7 * page - 3. The filler 0xAB shows any byte cleared
            // outside the range.
            std::vector<unsigned char> memory(8 * page, 0xAB);
            unsigned char* range = memory.data() + page + offset;
            // The range must be zero beforehand, since the call may only give back memory whose
            // loss can't be noticed.
            std::fill(range, range + size, 0);
            platform::ReleaseZeroPages(range, size);
            EXPECT_TRUE(std::all_of(range, range + size, [](unsigned char b) { return b == 0; }));
            EXPECT_TRUE(std::all_of(memory.data(), range, [](unsigned char b) { return b == 0xAB; }));
            EXPECT_TRUE(std::all_of(range + size, memory.data() + memory.size(), [](unsigned char b) { return b == 0xAB; }));
            // An empty range has no byte of its own; writing to range[0] would change the filler.
            if (size == 0) continue;
            range[size / 2] = 7;
            EXPECT_EQ(range[size / 2], 7);
        }
    }
}

TEST(System, InstanceLockIsHeldUntilReleased) {
    // The process id keeps test programs that run at the same time from taking each other's lock.
    std::string name = "TavikLockTest" + std::to_string(ProcessId());
#ifndef _WIN32
    std::string folder = RuntimeDirectory();
    if (folder.empty()) GTEST_SKIP() << "no runtime folder";
#endif
    {
        auto lock = AcquireInstanceLock(name);
        ASSERT_NE(lock, nullptr);
#ifndef _WIN32
        // The name is appended without a separator, so the folder is expected to end with one.
        EXPECT_TRUE(fs::exists(folder + name + ".lock"));  // in the runtime folder
#endif
        // Starts with another reason, so that Held below must have been written by the call.
        LockFailure why = LockFailure::Unsafe;
        EXPECT_EQ(AcquireInstanceLock(name, &why), nullptr);
        EXPECT_EQ(why, LockFailure::Held);
        // Locks with different names don't exclude each other. This one is released at the end of
        // the statement.
        EXPECT_NE(AcquireInstanceLock(name + "-other"), nullptr);
    }
    // The block has destroyed the first lock, so the same name can be taken again.
    EXPECT_NE(AcquireInstanceLock(name), nullptr);
#ifndef _WIN32
    fs::remove(folder + name + ".lock");
#endif
}

TEST(System, StartProgramPassesArgumentsWithoutAShell) {
    // The child is this test program, which writes its arguments into a file (test_main).
    TempDir dir;
    const std::string out = dir.File("out");
    // Each argument would change if a shell or careless quoting got hold of it: the space splits,
    // $HOME and %PATH% expand, * matches files, quotes and a final backslash upset a Windows
    // command line, and an empty one gets lost.
    const std::vector<std::string> args = {"a b", "$HOME", "*", "\"quoted\" word", "back\\slash\\", "%PATH%", ""};
    std::vector<std::string> argv = {"tavik_unit_tests", "--write-arguments", out};
    argv.insert(argv.end(), args.begin(), args.end());
    int pid = 0, tid = 0;
    ASSERT_TRUE(StartProgram(ExecutablePath(), argv, &pid, &tid));
    EXPECT_GT(pid, 0);
#ifndef _WIN32
    // Elsewhere than on Windows a new process's first thread carries the process's own id.
    EXPECT_EQ(tid, pid);
#else
    EXPECT_GT(tid, 0);
#endif
    std::string expected;
    for (const std::string& a : args) expected += "[" + a + "]\n";
    expected += "end\n";
    // StartProgram doesn't wait for the child, so the file is polled until its last line is there.
    // An argument a b appears as [a b] and the empty one as [], which keeps it visible.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).ends_with("end\n"); }, 60s));
    EXPECT_EQ(ReadFile(out), expected);
}

TEST(System, StartProgramFailsForWhatCannotRun) {
    TempDir dir;
    std::ofstream(dir.File("plain")) << "not a program\n";
    // A missing file, a text file that isn't executable, a folder and an empty path.
    const std::string cases[] = {dir.File("missing"), dir.File("plain"), dir.path.string(), ""};
    for (const std::string& path : cases) {
        int pid = -1;
        EXPECT_FALSE(StartProgram(path, {"x"}, &pid, nullptr)) << path;
        // A failed start must leave the caller's pid untouched, so -1 is still there.
        EXPECT_EQ(pid, -1) << path;
    }
}

#ifndef _WIN32

TEST(System, LockFileIsExclusiveAcrossDescriptorsAndProcesses) {
    TempDir dir;
    std::string path = dir.File("Tavik.lock");
    auto first = AcquireLockFile(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(AcquireLockFile(path), nullptr);  // the same process, a second descriptor

    pid_t child = fork();
    if (child == 0) {
        // The child opens the file anew. The descriptor inherited through fork shares the parent's
        // lock, so trying that one would succeed and prove nothing.
        int fd = open(path.c_str(), O_RDWR);
        // _exit leaves at once, without running the test framework's or the parent's clean-up in
        // the copied process. Exit code 1 means that the lock was refused.
        _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 1) << "another process got the lock";

    first.reset();
    EXPECT_NE(AcquireLockFile(path), nullptr);  // released with the object
    // A missing folder isn't created; the caller gets null.
    EXPECT_EQ(AcquireLockFile(dir.File("missing/Tavik.lock")), nullptr);
}

TEST(System, StartProgramLeavesNoZombie) {
    int pid = 0;
    // This program ends at once, so its process entry goes away only if something collects its
    // exit status, which the test itself never does.
    ASSERT_TRUE(StartProgram("/bin/true", {"true"}, &pid, nullptr));
    // A zombie keeps its /proc entry until it is reaped.
    std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(proc); })) << "child " << pid << " was not reaped";
}

TEST(System, OpenDocumentRunsXdgOpenFromPath) {
    TempDir dir;
    std::string out = dir.File("opened");
    dir.Script("xdg-open", "printf '%s' \"$1\" > '" + out + "'");
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir.path.string() + ":/nonexistent").c_str(), 1);
    // The space and the semicolon would split the address if it passed through a shell.
    bool started = OpenDocument("http://127.0.0.1/a b;c");
    setenv("PATH", "/nonexistent", 1);
    bool withoutOpener = OpenDocument("x");
    // Restored before the first assertion, because ASSERT_TRUE leaves the test on failure and the
    // changed PATH would reach later tests.
    setenv("PATH", oldPath.c_str(), 1);

    ASSERT_TRUE(started);
    EXPECT_FALSE(withoutOpener);
    // The shell creates the file before printf fills it, so existence alone isn't enough.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(out) && fs::file_size(out) > 0; }));
    std::ifstream in(out);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "http://127.0.0.1/a b;c");
}

TEST(System, ShutdownSignalsReachTheCallbackUntilTheWatchStops) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);

    std::atomic<int> calls{0};
    // Starts true and is cleared if a callback runs on the test's own thread. Callbacks come from
    // elsewhere, so this flag and the counter are atomic.
    std::atomic<bool> onHelperThread{true};
    auto self = std::this_thread::get_id();
    WatchShutdownSignals([&] {
        if (std::this_thread::get_id() == self) onHelperThread = false;
        ++calls;
    });
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        // Taken before the signal is sent, and each signal is awaited before the next, so a
        // missing one can't be covered by another.
        int expected = calls + 1;
        kill(getpid(), s);
        EXPECT_TRUE(WaitFor([&] { return calls >= expected; })) << s;
    }
    EXPECT_TRUE(onHelperThread.load());

    // A null callback ends the watch; the handler for SIGTERM must then equal the one saved at the
    // start.
    WatchShutdownSignals(nullptr);
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);  // the previous handling is back
}

TEST(System, MakeOwnerOnly) {
    TempDir dir;
    std::string file = dir.File("System.txt");
    std::ofstream(file) << "x";
    // Set explicitly, so that the starting mode doesn't depend on the umask and there are rights
    // to take away.
    chmod(file.c_str(), 0666);
    MakeOwnerOnly(file, false);
    // The flag marks a folder, which keeps the owner's execute right (0700) because it can't be
    // entered without it; the file ends at 0600.
    MakeOwnerOnly(dir.path.string(), true);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir.path).permissions() & fs::perms::all, fs::perms::owner_all);
}

#endif  // !_WIN32

TEST(System, StandardInputLinesAndEnd) {
    RedirectedFd input(STDIN_FILENO);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    int ends = 0;
    // The callbacks run while the test goes on, so lines and ends are touched under the mutex.
    StartReadingStandardInput(
        [&](std::string line) {
            std::lock_guard<std::mutex> lock(m);
            lines.push_back(std::move(line));
        },
        [&] {
            std::lock_guard<std::mutex> lock(m);
            ++ends;
            cv.notify_all();
        });
    // The first line ends with CR LF, and neither character may reach the callback. The two
    // letters after it have no line end yet and must be kept for the next read.
    input.Write("one\r\ntw");
    // A line split across reads: the first read has given its whole line.
    ASSERT_TRUE(test_support::WaitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return !lines.empty();
    }));
    // Completes "two" and adds an empty line, which is delivered too. The CR of "three" is written
    // apart from its LF, so it must still be dropped when the pair is split.
    input.Write("o\n\nthree\r");
    input.Write("\nlast");
    // Closing ends the input: "last" is delivered although no line end follows, and then the end
    // is reported.
    input.CloseTestEnd();
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return ends > 0; }));
    }
    // The checks below read lines and ends without the mutex, so no callback may run once this has
    // returned.
    StopReadingStandardInput();
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three", "last"}));
    EXPECT_EQ(ends, 1);
}

TEST(System, StopReadingStandardInputReturnsWhileInputIsOpen) {
    RedirectedFd input(STDIN_FILENO);
    std::atomic<int> ends{0}, lines{0};
    StartReadingStandardInput([&](std::string) { ++lines; }, [&] { ++ends; });
    input.Write("one\n");
    ASSERT_TRUE(test_support::WaitFor([&] { return lines > 0; }));  // reading, and waiting for more
    auto start = Clock::now();
    // The writing end is still open, so no data or end of input would wake the reader; the stop
    // has to do it by itself.
    StopReadingStandardInput();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(ends.load(), 0);  // stopped, not ended
}

TEST(System, WriteStandardOutputSurvivesAClosedReader) {
    // Lives outside the block so that it is compared after the redirection is gone.
    std::string written;
    {
        RedirectedFd output(STDOUT_FILENO);
        WriteStandardOutput("line 1\n");
        output.Restore();
        written = output.ReadAvailable();
    }
    EXPECT_EQ(written, "line 1\n");

    RedirectedFd output(STDOUT_FILENO);
    output.CloseTestEnd();
    WriteStandardOutput("nobody reads this\n");  // a broken pipe, and no death of the process
    output.Restore();
#ifndef _WIN32
    // A write to a closed pipe raises SIGPIPE. If the signal were merely blocked during the write
    // it would stay pending and strike later, so none may be left over.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
#endif
}

#ifdef _WIN32
TEST(System, UserFoldersAreTheRoamingProfileFolderWithABackslash) {
    // A backslash is added where the path has no separator at its end, a final slash of either
    // kind is kept, and a relative or empty value gives no folder at all.
    const struct {
        const char* appData;
        const char* folder;
    } cases[] = {
        {"C:\\users\\u\\Roaming", "C:\\users\\u\\Roaming\\"},
        {"C:\\Tavik\\", "C:\\Tavik\\"},
        {"\\\\server\\share", "\\\\server\\share\\"},
        {"C:/users/u/", "C:/users/u/"},
        {"relative", ""},
        {"", ""},
    };
    const std::string savedRoaming = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
    for (const auto& c : cases) {
        // On Windows setting an empty value removes the variable, so the last case also stands for
        // APPDATA not being set.
        _putenv_s("APPDATA", c.appData);
        const UserFolders folders = UserBaseFolders();
        EXPECT_EQ(folders.config, c.folder) << c.appData;
        EXPECT_EQ(folders.state, c.folder) << c.appData;
        EXPECT_EQ(folders.data, c.folder) << c.appData;
    }
    // If the variable was unset before, the saved text is empty and this removes it again.
    _putenv_s("APPDATA", savedRoaming.c_str());
}
#endif

}  // namespace
