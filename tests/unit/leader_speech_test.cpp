// SayFromLeader and the bounded queue that carries scripts from server threads to it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "net/leader_queue.h"
#include "net/sstp.h"

namespace {

using Lines = std::vector<std::string>;

// Keeps each script a queue hands out as "script|leader", so comparing one vector checks order,
// text and leader together. The runner captures this, so the Recorder has to outlive every Run
// that is given it.
struct Recorder {
    Lines got;
    LeaderQueue::Runner Runner() {
        return [this](const std::string& script, const std::string& leader) { got.push_back(script + "|" + leader); };
    }
};

class LeaderSpeechTest : public AppFixture {};

}  // namespace

// The wake callback fires only when a push finds the queue empty: "a" wakes, "b" does not, Run
// empties the queue, and "c" wakes again, which makes 1 and then 2.
TEST(LeaderQueueTest, KeepsOrderAndWakesOncePerEmptyToWaiting) {
    std::atomic<int> wakes{0};
    LeaderQueue queue(8, [&] { ++wakes; });
    Recorder r;
    queue.Push("a", "1");
    queue.Push("b", "2");
    EXPECT_EQ(wakes, 1);
    queue.Run(r.Runner());
    queue.Run(r.Runner());  // nothing waits: nothing runs
    queue.Push("c", "3");
    EXPECT_EQ(wakes, 2);
    queue.Run(r.Runner());
    EXPECT_EQ(r.got, (Lines{"a|1", "b|2", "c|3"}));
}

// Run handles only what waited when it began. "first" has already left the queue when its runner
// pushes "second", so that push meets an empty queue and wakes again; a script that queues another
// cannot keep one Run going for ever.
TEST(LeaderQueueTest, AScriptPushedWhileRunningWaitsForTheNextWake) {
    std::atomic<int> wakes{0};
    LeaderQueue queue(8, [&] { ++wakes; });
    Lines got;
    queue.Push("first", "");
    queue.Run([&](const std::string& script, const std::string&) {
        got.push_back(script);
        if (script == "first") queue.Push("second", "");
    });
    EXPECT_EQ(got, Lines{"first"});
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(queue.Waiting(), 1u);
}

TEST_F(LeaderSpeechTest, AFullQueueDropsTheOldestAndSaysSoOncePerRun) {
    LeaderQueue queue(3, nullptr);
    Recorder r;
    // With a bound of 3, "4" pushes out "1" and "5" pushes out "2", so three scripts remain and
    // two count as dropped.
    for (const char* s : {"1", "2", "3", "4", "5"}) queue.Push(s, "L");
    // Cleared after the pushes, so the line expected below has to come from Run.
    log_.clear();
    queue.Run(r.Runner());
    EXPECT_EQ(r.got, (Lines{"3|L", "4|L", "5|L"}));
    EXPECT_EQ(log_, Lines{"Dropped 2 waiting SSTP scripts (too many at once)."});
    log_.clear();
    // Reporting resets the count of dropped scripts, so a run without new drops logs nothing.
    queue.Push("6", "L");
    queue.Run(r.Runner());
    EXPECT_TRUE(log_.empty());
}

TEST_F(LeaderSpeechTest, ShutdownDropsWhatWaitsAndLaterArrivals) {
    LeaderQueue queue(2, nullptr);
    Recorder r;
    // The bound is 2, so "1" is dropped here already; Shutdown reports 3 because it adds that one
    // to the two still waiting.
    for (const char* s : {"1", "2", "3"}) queue.Push(s, "");
    log_.clear();
    queue.Shutdown();
    EXPECT_EQ(log_, Lines{"Dropped 3 SSTP scripts not spoken before shutdown."});
    // Until Reopen, a pushed script is neither run nor counted, so the second Shutdown has nothing
    // to report.
    queue.Push("late", "");
    queue.Run(r.Runner());
    EXPECT_TRUE(r.got.empty());
    log_.clear();
    queue.Shutdown();  // nothing dropped: no line
    EXPECT_TRUE(log_.empty());
    queue.Reopen();
    queue.Push("again", "");
    queue.Run(r.Runner());
    EXPECT_EQ(r.got, Lines{"again|"});
}

TEST(LeaderQueueTest, ManyPushingThreadsLoseNothingBelowTheBound) {
    // Four threads with 1000 pushes each fill the queue exactly to its bound, so no script may be
    // dropped.
    LeaderQueue queue(4000, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < 1000; ++i) queue.Push(std::to_string(i), std::to_string(t));
        });
    }
    for (auto& th : threads) th.join();
    std::vector<int> next(4, 0);
    bool inOrder = true;
    int count = 0;
    queue.Run([&](const std::string& script, const std::string& leader) {
        // The threads may interleave freely, but each one's own scripts must stay in order; next
        // holds the number due from each thread.
        int& expected = next[static_cast<size_t>(std::stoi(leader))];
        inOrder = inOrder && std::stoi(script) == expected;
        ++expected;
        ++count;
    });
    EXPECT_EQ(count, 4000);
    EXPECT_TRUE(inOrder);
}

TEST_F(LeaderSpeechTest, SayFromLeaderRunsSayAsTypedNamesTheLeaderAndPlaysTheWholeScript) {
    log_.clear();
    SayFromLeader("Hello there", "Viewer");
    EXPECT_EQ(log_, (Lines{"say Hello there", " -> Ghost Leader : Viewer"}));
    EXPECT_TRUE(formManager->Playing());

    // "say " and the script together are cut to 255 bytes; so is the leader's line.
    log_.clear();
    const std::string longScript(300, 's');
    SayFromLeader(longScript, std::string(300, 'L'));
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0], "say " + std::string(251, 's'));
    // The prefix " -> Ghost Leader : " takes 19 of the 255 bytes, which leaves 236 for the name.
    EXPECT_EQ(log_[1], " -> Ghost Leader : " + std::string(255 - 19, 'L'));
}

TEST_F(LeaderSpeechTest, AQueuedScriptRunsOnTheMainLoopAtOnce) {
    ReopenLeaderQueue();
    log_.clear();
    std::thread server([] { QueueSayFromLeader("x", "A"); });
    server.join();
    // Posted after the join, so the quit lands behind whatever the push gave the loop, and the
    // script has to run first.
    display_->PostTask([this] { display_->Quit(0); });
    display_->Run();
    EXPECT_EQ(log_, (Lines{"say x", " -> Ghost Leader : A"}));
    ShutdownLeaderQueue();
}
