// Helpers shared by the unit tests.
//
//   TempProgramDirectory  A fresh, empty directory that ProgramDirectory() answers while the
//                         object lives. The destructor restores the real program directory and
//                         removes the directory with everything in it.
//   ProgramDirectoryTest  A GoogleTest fixture holding one: use dir_.path ("/tmp/.../", with
//                         its trailing separator) and dir_.File("log/x.txt") for full paths.
//   Native                A path written with '/' in the system's own form, as the program
//                         makes its paths (backslashes on Windows).
//   ReadBytes/WriteBytes  Whole files byte for byte, without any text-mode translation
//                         (ReadBytes gives empty text for a missing file);
//                         WriteBytes creates missing parent directories.
//   WaitFor               Polls a condition until it holds or a deadline passes.
//   BlockingCall          Lets a test wait until another thread is blocked in a call, so
//                         that what should release a wait under way finds one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "platform/system.h"
#include "support/paths.h"

namespace test_support {

// True when the Windows build runs under Wine, whose few known differences from Windows
// some tests allow for (defined in test_main.cpp).
bool RunningUnderWine();

inline std::string Native(std::string path) {
    for (char& c : path) {
        if (c == '/') c = platform::PathSeparator();
    }
    return path;
}

// Polls until done() holds; false after the (generous) timeout.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A call that blocks, seen from other threads: its thread calls Enter() right before it,
// and Blocked() waits until that thread sleeps in the system (Linux: the state in
// /proc/self/task), or has ended. Where a thread's state cannot be read it gives the thread
// a moment instead. False after the timeout.
class BlockingCall {
public:
    void Enter();
    bool Blocked(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    std::atomic<long> thread_{0};
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::path file(path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempProgramDirectory {
public:
    TempProgramDirectory() {
        static std::atomic<unsigned> counter{0};
        std::mt19937 random(std::random_device{}() ^
                            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::path base = std::filesystem::temp_directory_path();
        for (;;) {
            std::filesystem::path candidate =
                base / ("tavik-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(candidate)) {
                path = candidate.string() + platform::PathSeparator();
                break;
            }
        }
        OverrideProgramDirectory(path);
    }
    ~TempProgramDirectory() {
        OverrideProgramDirectory("");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempProgramDirectory(const TempProgramDirectory&) = delete;
    TempProgramDirectory& operator=(const TempProgramDirectory&) = delete;

    // Full path of a file inside the directory.
    std::string File(const std::string& relative) const { return path + Native(relative); }

    std::string path;  // ends with the separator
};

class ProgramDirectoryTest : public ::testing::Test {
protected:
    TempProgramDirectory dir_;
};

}  // namespace test_support
