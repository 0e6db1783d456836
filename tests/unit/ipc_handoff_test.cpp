// The command hand-off between receiving threads and a fake main loop.
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "core/command_services.h"
#include "ipc/command_handoff.h"
#include "ipc_fake_main_loop.h"
#include "test_support.h"

namespace {

// Checks the hand-off in which SubmitCommand passes a command from a calling thread to whichever
// thread calls RunPendingCommand, then returns with the result. A runner set by the test stands in
// for the interpreter, and it either runs on a fake main loop or is ticked by hand. The tests
// cover the result's starting value, one command running at a time, order per submitter, and
// release of blocked submitters on shutdown. The hand-off is shared by the whole process, so each
// of its tests starts with a HandoffReset. The last test is separate and covers cutting
// double-byte text.
TEST(CommandHandoff, RunsOnTheMainLoopAndReturnsItsResult) {
    HandoffReset reset;
    std::thread::id ranOn;
    FakeMainLoop loop([&](const std::string& command, std::string& result) {
        ranOn = std::this_thread::get_id();
        if (command != "keep") result = command.empty() ? "" : "r:" + command;
    });
    // The runner leaves the result alone for "keep", so the expected "0" shows that the result is
    // preset before the runner is called and that the caller's "stale" never comes through. An
    // empty result set by the runner stays empty and does not turn into "0".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"say hello", "r:say hello"}, {"keep", "0"}, {"", ""}};
    for (const auto& [command, expected] : cases) {
        std::string result = "stale";
        EXPECT_TRUE(SubmitCommand("TIPC.M demo", command, result));
        EXPECT_EQ(result, expected) << command;
    }
    EXPECT_EQ(ranOn, loop.Id());
}

TEST(CommandHandoff, WithoutAStandInTheInterpreterRunsTheCommand) {
    HandoffReset reset;
    SetHandoffRunner(nullptr);
    SetHandoffCommands(&InterpreterCommands());
    std::promise<void> stop;
    std::thread main([&] {
        // The 2 ms wait is both the pause between ticks and the check for the stop signal.
        auto stopped = stop.get_future();
        while (stopped.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) RunPendingCommand();
    });
    std::string result;
    EXPECT_TRUE(SubmitCommand("TIPC.M demo", "", result));
    EXPECT_EQ(result, "0");
    // The loop ends only on this signal, so it has to come before join, and after SubmitCommand
    // has returned, because that call needs the ticks.
    stop.set_value();
    main.join();
}

TEST(CommandHandoff, ConcurrentSubmittersTakeTurnsAndEachGetsItsOwnResult) {
    HandoffReset reset;
    std::mutex logMutex;
    std::vector<std::string> ran;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    FakeMainLoop loop([&](const std::string& command, std::string& result) {
        // The increment yields the new count, so a value above 1 means a second command started
        // before the first had finished.
        if (++inside > 1) overlapped = true;
        {
            std::lock_guard<std::mutex> lock(logMutex);
            ran.push_back(command);
        }
        result = "r:" + command;
        --inside;
    }, 0);
    constexpr int kThreads = 8, kEach = 50;
    std::vector<std::thread> submitters;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string command = std::to_string(t) + " " + std::to_string(i);
                std::string result;
                // Failures are counted in an atomic and checked once after the joins. Thread 3's
                // eighth command is "3 7" and has to come back as "r:3 7"; another thread's result
                // would differ.
                if (!SubmitCommand("TIPC.M c" + std::to_string(t), command, result) || result != "r:" + command) ++wrong;
            }
        });
    }
    for (auto& s : submitters) s.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
    // Each submitter's commands ran in the order it submitted them.
    std::map<std::string, int> next;
    for (const auto& command : ran) {
        const std::string who = command.substr(0, command.find(' '));
        // For "3 7", who is "3" and the number is 7. A new map entry starts at 0 and goes up after
        // each comparison, so a skipped, repeated or swapped command fails.
        EXPECT_EQ(std::stoi(command.substr(command.find(' ') + 1)), next[who]++) << command;
    }
}

TEST(CommandHandoff, AnEmptyTickRunsNothing) {
    HandoffReset reset;
    int calls = 0;
    SetHandoffRunner([&](const std::string&, std::string&) { ++calls; });
    // Ticks run on this thread, so the plain int counter needs no lock.
    for (int i = 0; i < 5; ++i) RunPendingCommand();
    EXPECT_EQ(calls, 0);
}

TEST(CommandHandoff, ShutdownReleasesEveryWaitingSubmitterAndRefusesNewOnes) {
    HandoffReset reset;
    int calls = 0;
    SetHandoffRunner([&](const std::string&, std::string&) { ++calls; });
    // No main loop ticks: one submitter is queued, the others wait for their turn.
    std::vector<std::future<std::pair<bool, std::string>>> waiting;
    test_support::BlockingCall submitters[3];
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::async(std::launch::async, [i, &submitters] {
            std::string result = "untouched";
            submitters[i].Enter();
            const bool ran = SubmitCommand("TIPC.M w" + std::to_string(i), "say " + std::to_string(i), result);
            return std::make_pair(ran, result);
        }));
    }
    // Shutdown must wait until all three are inside SubmitCommand. One arriving later would be
    // refused as new, which would also give false and an empty result, and the release would go
    // untested.
    for (const auto& submitter : submitters) ASSERT_TRUE(submitter.Blocked());
    ASSERT_TRUE(CommandPending());
    ShutdownCommandHandoff();
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [ran, result] = w.get();
        EXPECT_FALSE(ran);
        EXPECT_EQ(result, "");
    }
    std::string result = "untouched";
    EXPECT_FALSE(SubmitCommand("TIPC.M late", "say late", result));
    EXPECT_EQ(result, "");
    RunPendingCommand();  // nothing of the released submitters is left to run
    EXPECT_EQ(calls, 0);

    // Opened again, it works as before.
    ReopenCommandHandoff();
    FakeMainLoop loop([](const std::string& command, std::string& r) { r = "r:" + command; });
    EXPECT_TRUE(SubmitCommand("TIPC.M again", "x", result));
    EXPECT_EQ(result, "r:x");
}

TEST(CutText, KeepsDoubleByteCharactersWhole) {
    const struct {
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {"short", 255, "short"},
        {"abcdef", 4, "abcd"},
        {"ab\x82\xa0", 3, "ab"},          // the lead byte alone is not kept
        {"ab\x82\xa0", 4, "ab\x82\xa0"},
        {"\x82\xa0\x82\xa0x", 3, "\x82\xa0"},
        {"a\x82\xa0", 2, "a"},
    };
    // The limit counts bytes. With a limit of 3, the five-byte text keeps its first pair and drops
    // the third byte, which is the lead of the second pair.
    for (const auto& c : cases) EXPECT_EQ(CutText(c.text, c.max), c.expected) << c.text << " " << c.max;
}

}  // namespace
