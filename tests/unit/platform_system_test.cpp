// System services on Linux: the clock, the instance lock, starting programs, shutdown
// signals and the standard streams.
#include <gtest/gtest.h>

#include "test_support.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/runtime_folder.h"
#include "platform/system.h"
#include "platform_fd_redirect.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_support::WaitFor;

namespace {

using Clock = std::chrono::steady_clock;

// A scratch folder, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tavik-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::string Script(const std::string& name, const std::string& body) const {
        std::string file = File(name);
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        chmod(file.c_str(), 0755);
        return file;
    }
};

TEST(System, ExecutablePathAndClock) {
    EXPECT_EQ(fs::path(ExecutablePath()).filename(), "tavik_unit_tests");
    uint32_t a = Milliseconds();
    std::this_thread::sleep_for(20ms);
    uint32_t b = Milliseconds();
    EXPECT_GE(static_cast<int32_t>(b - a), 20);  // wrap-safe difference
}

// Only whole pages inside the range go back: the bytes around it, on the same pages as
// its ends, keep their values, and the range still reads as zeros and can be written.
TEST(System, ReleaseZeroPagesKeepsWhatLiesAroundTheRange) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t offset : {size_t{0}, size_t{1}, page - 3}) {
        for (size_t size : {size_t{0}, page - 1, 3 * page + 5, 5 * page}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " size " << size);
            std::vector<unsigned char> memory(8 * page, 0xAB);
            unsigned char* range = memory.data() + page + offset;
            std::fill(range, range + size, 0);
            platform::ReleaseZeroPages(range, size);
            EXPECT_TRUE(std::all_of(range, range + size, [](unsigned char b) { return b == 0; }));
            EXPECT_TRUE(std::all_of(memory.data(), range, [](unsigned char b) { return b == 0xAB; }));
            EXPECT_TRUE(std::all_of(range + size, memory.data() + memory.size(), [](unsigned char b) { return b == 0xAB; }));
            if (size == 0) continue;
            range[size / 2] = 7;
            EXPECT_EQ(range[size / 2], 7);
        }
    }
}

TEST(System, LockFileIsExclusiveAcrossDescriptorsAndProcesses) {
    TempDir dir;
    std::string path = dir.File("Tavik.lock");
    auto first = AcquireLockFile(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(AcquireLockFile(path), nullptr);  // the same process, a second descriptor

    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_RDWR);
        _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 1) << "another process got the lock";

    first.reset();
    EXPECT_NE(AcquireLockFile(path), nullptr);  // released with the object
    EXPECT_EQ(AcquireLockFile(dir.File("missing/Tavik.lock")), nullptr);
}

TEST(System, InstanceLockLivesInTheRuntimeFolder) {
    std::string folder = RuntimeDirectory();
    if (folder.empty()) GTEST_SKIP() << "no runtime folder";
    std::string name = "TavikLockTest" + std::to_string(getpid());
    {
        auto lock = AcquireInstanceLock(name);
        ASSERT_NE(lock, nullptr);
        EXPECT_TRUE(fs::exists(folder + name + ".lock"));
        LockFailure why = LockFailure::Unsafe;
        EXPECT_EQ(AcquireInstanceLock(name, &why), nullptr);
        EXPECT_EQ(why, LockFailure::Held);
    }
    EXPECT_NE(AcquireInstanceLock(name), nullptr);
    fs::remove(folder + name + ".lock");
}

TEST(System, StartProgramPassesArgumentsWithoutAShell) {
    TempDir dir;
    std::string out = dir.File("out");
    std::string script = dir.Script("args", "for a in \"$@\"; do echo \"[$a]\"; done > '" + out + "'");
    int pid = 0, tid = 0;
    ASSERT_TRUE(StartProgram(script, {"args", "a b", "$HOME", "*"}, &pid, &tid));
    EXPECT_GT(pid, 0);
    EXPECT_EQ(tid, pid);
    ASSERT_TRUE(WaitFor([&] {
        std::ifstream in(out);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        return all.find("[*]") != std::string::npos;
    }));
    std::ifstream in(out);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "[a b]\n[$HOME]\n[*]\n");
}

TEST(System, StartProgramLeavesNoZombie) {
    int pid = 0;
    ASSERT_TRUE(StartProgram("/bin/true", {"true"}, &pid, nullptr));
    // A zombie keeps its /proc entry until it is reaped.
    std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(proc); })) << "child " << pid << " was not reaped";
}

TEST(System, StartProgramFailsForWhatCannotRun) {
    TempDir dir;
    std::ofstream(dir.File("plain")) << "not a program\n";
    const std::string cases[] = {dir.File("missing"), dir.File("plain"), dir.path.string(), ""};
    for (const std::string& path : cases) {
        int pid = -1;
        EXPECT_FALSE(StartProgram(path, {"x"}, &pid, nullptr)) << path;
        EXPECT_EQ(pid, -1) << path;
    }
}

TEST(System, OpenDocumentRunsXdgOpenFromPath) {
    TempDir dir;
    std::string out = dir.File("opened");
    dir.Script("xdg-open", "printf '%s' \"$1\" > '" + out + "'");
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir.path.string() + ":/nonexistent").c_str(), 1);
    bool started = OpenDocument("http://127.0.0.1/a b;c");
    setenv("PATH", "/nonexistent", 1);
    bool withoutOpener = OpenDocument("x");
    setenv("PATH", oldPath.c_str(), 1);

    ASSERT_TRUE(started);
    EXPECT_FALSE(withoutOpener);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(out) && fs::file_size(out) > 0; }));
    std::ifstream in(out);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "http://127.0.0.1/a b;c");
}

TEST(System, ShutdownSignalsReachTheCallbackUntilTheWatchStops) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);

    std::atomic<int> calls{0};
    std::atomic<bool> onHelperThread{true};
    auto self = std::this_thread::get_id();
    WatchShutdownSignals([&] {
        if (std::this_thread::get_id() == self) onHelperThread = false;
        ++calls;
    });
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        int expected = calls + 1;
        kill(getpid(), s);
        EXPECT_TRUE(WaitFor([&] { return calls >= expected; })) << s;
    }
    EXPECT_TRUE(onHelperThread.load());

    WatchShutdownSignals(nullptr);
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);  // the previous handling is back
}

TEST(System, StandardInputLinesAndEnd) {
    RedirectedFd input(STDIN_FILENO);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    int ends = 0;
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
    input.Write("one\r\ntw");
    std::this_thread::sleep_for(20ms);  // a line split across reads
    input.Write("o\n\nthree\r");
    input.Write("\nlast");
    input.CloseTestEnd();
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return ends > 0; }));
    }
    StopReadingStandardInput();
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three", "last"}));
    EXPECT_EQ(ends, 1);
}

TEST(System, StopReadingStandardInputReturnsWhileInputIsOpen) {
    RedirectedFd input(STDIN_FILENO);
    std::atomic<int> ends{0};
    StartReadingStandardInput([](std::string) {}, [&] { ++ends; });
    std::this_thread::sleep_for(20ms);
    auto start = Clock::now();
    StopReadingStandardInput();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(ends.load(), 0);  // stopped, not ended
}

TEST(System, WriteStandardOutputSurvivesAClosedReader) {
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
    WriteStandardOutput("nobody reads this\n");  // EPIPE, and no SIGPIPE death
    output.Restore();
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(System, MakeOwnerOnly) {
    TempDir dir;
    std::string file = dir.File("System.txt");
    std::ofstream(file) << "x";
    chmod(file.c_str(), 0666);
    MakeOwnerOnly(file, false);
    MakeOwnerOnly(dir.path.string(), true);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir.path).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
