/*
 * Runs the GoogleTest suite, or, when the first argument asks for it, acts as a small child
 * program that writes its arguments to a file and exits before GoogleTest starts. It also holds
 * the platform-dependent bodies of shared helpers. A thread about to block records itself in an
 * atomic number, and a watching thread polls that number and then, on Linux, the recorded thread's
 * state under /proc.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "test_support.h"

bool test_support::RunningUnderWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

void test_support::BlockingCall::Enter() {
#ifdef __linux__
    thread_ = static_cast<long>(syscall(SYS_gettid));
#else
    thread_ = 1;
#endif
}

bool test_support::BlockingCall::Blocked(std::chrono::milliseconds timeout) const {
    // Zero means Enter() has not run yet. Each of the two waits gets the full timeout, so on Linux
    // the call can take about twice that long.
    if (!WaitFor([&] { return thread_ != 0; }, timeout)) return false;
#ifdef __linux__
    const std::string stat = "/proc/self/task/" + std::to_string(thread_.load()) + "/stat";
    return WaitFor(
        [&] {
            std::ifstream in(stat);
            if (!in) return true;  // the thread has ended
            std::stringstream text;
            text << in.rdbuf();
            const std::string line = text.str();
            const size_t name = line.rfind(')');  // the state follows the name in brackets
            // A blank stands between the bracket and the state letter, hence the + 2. Text too
            // short to hold the letter counts as not blocked yet and is read again.
            if (name == std::string::npos || name + 2 >= line.size()) return false;
            const char state = line[name + 2];
            return state == 'S' || state == 'D';
        },
        timeout);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
#endif
}

int main(int argc, char** argv) {
    // The child of the tests that start programs: "--write-arguments FILE ARGS..." writes
    // each of ARGS in brackets on a line of FILE, then "end".
    if (argc >= 3 && std::strcmp(argv[1], "--write-arguments") == 0) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (!out) return 1;
        for (int i = 3; i < argc; ++i) std::fprintf(out, "[%s]\n", argv[i]);
        std::fputs("end\n", out);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
