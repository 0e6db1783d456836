// The timer service: periodic and one-shot timers, and cancelling them from any thread,
// including the case the program depends on: a callback blocked on the thread that kills it.
#include <gtest/gtest.h>

#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "test_display.h"
#include "platform/timer.h"

using namespace platform;
using namespace std::chrono_literals;

using test_support::WaitFor;

namespace {

using Clock = std::chrono::steady_clock;

TEST(Timer, PeriodicTicksKeepTheirSchedule) {
    auto timers = CreateTimerService();
    std::mutex m;
    std::vector<Clock::time_point> arrivals;
    Clock::time_point start = Clock::now();
    uint32_t id = timers->StartPeriodic(20, [&] {
        std::lock_guard<std::mutex> lock(m);
        arrivals.push_back(Clock::now());
    });
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return arrivals.size() >= 10;
    }));
    timers->Kill(id);
    std::lock_guard<std::mutex> lock(m);
    // Never early, none lost on the way; the upper bound leaves room for a loaded machine.
    for (size_t i = 0; i < 10; ++i) EXPECT_GE(arrivals[i] - start, (i + 1) * 20ms) << i;
    EXPECT_LT(arrivals[9] - start, 10 * 20ms + 2s);
}

TEST(Timer, LateTickDoesNotShiftOrBurst) {
    // The first callback takes 3.2 periods. The deadlines it covered are dropped, the
    // latest one fires at once, and the ticks after it keep the original grid.
    auto timers = CreateTimerService();
    std::mutex m;
    std::vector<Clock::time_point> arrivals;
    Clock::time_point start = Clock::now();
    const auto period = 100ms;
    uint32_t id = timers->StartPeriodic(100, [&] {
        bool first;
        {
            std::lock_guard<std::mutex> lock(m);
            arrivals.push_back(Clock::now());
            first = arrivals.size() == 1;
        }
        if (first) std::this_thread::sleep_for(320ms);  // a tick that takes long: the case
    });
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return arrivals.size() >= 3;
    }));
    timers->Kill(id);
    std::lock_guard<std::mutex> lock(m);
    // Tick 1 at 100 ms returns at 420 ms: deadlines 200 and 300 are dropped, 400 fires
    // late at about 420 ms, the next at 500 ms. A burst would bring tick 3 at ~420 ms.
    EXPECT_GE(arrivals[1] - start, 320ms + period);
    EXPECT_GE(arrivals[2] - start, 5 * period);
    EXPECT_GE(arrivals[2] - arrivals[1], 20ms);
}

TEST(Timer, OneShotFiresOnceOnATimerThread) {
    auto timers = CreateTimerService();
    std::atomic<int> calls{0};
    std::atomic<bool> otherThread{false};
    auto caller = std::this_thread::get_id();
    Clock::time_point start = Clock::now();
    std::atomic<int64_t> firedAfterMs{0};
    timers->StartOneShot(30, [&] {
        firedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        otherThread = std::this_thread::get_id() != caller;
        ++calls;
    });
    ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
    std::this_thread::sleep_for(100ms);  // time for a second call, which must not come
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(otherThread.load());
    EXPECT_GE(firedAfterMs.load(), 30);
}

TEST(Timer, KilledTimersDoNotFire) {
    auto timers = CreateTimerService();
    std::atomic<int> calls{0};
    uint32_t a = timers->StartOneShot(50, [&] { ++calls; });
    uint32_t b = timers->StartPeriodic(50, [&] { ++calls; });
    EXPECT_NE(a, b);
    timers->Kill(a);
    timers->Kill(b);
    timers->Kill(b);      // twice: harmless
    timers->Kill(12345);  // unknown: harmless
    std::this_thread::sleep_for(200ms);  // past their time: nothing may fire
    EXPECT_EQ(calls.load(), 0);
}

TEST(Timer, KillFromInsideItsOwnCallback) {
    auto timers = CreateTimerService();
    std::atomic<int> calls{0};
    std::atomic<uint32_t> id{0};
    std::promise<void> idSet;
    std::shared_future<void> ready = idSet.get_future().share();
    id = timers->StartPeriodic(5, [&] {
        ready.wait();
        ++calls;
        timers->Kill(id);
    });
    idSet.set_value();
    ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
    std::this_thread::sleep_for(100ms);  // twenty periods for a call after the Kill
    EXPECT_EQ(calls.load(), 1);
}

TEST(Timer, KillDoesNotWaitForABlockedCallback) {
    // The callback waits for the thread that kills the timer, as a tick blocked in Send
    // waits for the main thread. Kill must return while the callback still waits.
    auto timers = CreateTimerService();
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    uint32_t id = timers->StartPeriodic(5, [&] {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
    }
    timers->Kill(id);  // would deadlock if it joined the callback's thread
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    timers->Shutdown();
}

TEST(Timer, ShutdownJoinsATickBlockedInSendOnceTheLoopHasEnded) {
    // The program's shutdown order: the loop ends while a tick waits in Send (here the
    // second timer's, queued while the first one's is handled); that Send returns 0 and
    // Shutdown joins the timer threads promptly.
    test_display::Display display;
    WindowHandle input = display.OpenWindow({}, [&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
        std::this_thread::sleep_for(30ms);  // busy long enough for the other tick to queue
        display.Quit(0);
        return 1;
    });
    auto timers = CreateTimerService();
    std::atomic<int> delivered{0}, released{0};
    auto tick = [&] { (display.Send(input, kWmUser, 0, 1) ? delivered : released)++; };
    timers->StartPeriodic(1, tick);
    timers->StartPeriodic(1, tick);
    timers->StartOneShot(60000, [] {});  // a long sleeper must be woken too
    EXPECT_EQ(display.Run(), 0);
    auto start = Clock::now();
    timers->Shutdown();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(delivered.load(), 1);
}

TEST(Timer, PausedTimerStaysSilentAndResumesOnItsGrid) {
    // Resumed half-way between two points of its grid, the timer ticks half a period before
    // a grid restarted at the resume would: only ticks late by half a period could look
    // like the restarted grid, and the median of five is taken.
    constexpr auto kPeriod = 100ms;
    auto timers = CreateTimerService();
    std::mutex m;
    std::vector<Clock::time_point> arrivals;
    Clock::time_point start = Clock::now();
    uint32_t id = timers->StartPeriodic(100, [&] {
        std::lock_guard<std::mutex> lock(m);
        arrivals.push_back(Clock::now());
    });
    auto count = [&] {
        std::lock_guard<std::mutex> lock(m);
        return arrivals.size();
    };
    ASSERT_TRUE(WaitFor([&] { return count() >= 1; }));
    timers->SetPaused(id, true);
    std::this_thread::sleep_for(30ms);  // a tick already under way may still land
    size_t held = count();
    std::this_thread::sleep_for(3 * kPeriod);  // three periods in which nothing may land
    EXPECT_EQ(count(), held);
    timers->SetPaused(id, true);  // pausing twice is harmless
    std::this_thread::sleep_until(start + ((Clock::now() - start) / kPeriod + 1) * kPeriod + kPeriod / 2);
    timers->SetPaused(id, false);
    ASSERT_TRUE(WaitFor([&] { return count() >= held + 5; }));
    timers->Kill(id);
    std::lock_guard<std::mutex> lock(m);
    std::vector<Clock::duration> phases;
    for (size_t i = held; i < held + 5; ++i) phases.push_back((arrivals[i] - start) % kPeriod);
    std::nth_element(phases.begin(), phases.begin() + 2, phases.end());
    EXPECT_LT(phases[2], kPeriod / 2);
}

TEST(Timer, ManyTimersAtOnceAllFire) {
    // More timers than a system may give a process of its own: every periodic one keeps
    // ticking and every one-shot fires, the killed ones excepted.
    auto timers = CreateTimerService();
    constexpr int kEach = 24;
    std::atomic<int> ticks[kEach], shots[kEach];
    std::vector<uint32_t> periodic;
    for (int i = 0; i < kEach; ++i) {
        ticks[i] = shots[i] = 0;
        periodic.push_back(timers->StartPeriodic(10 + i % 3, [&, i] { ++ticks[i]; }));
        uint32_t shot = timers->StartOneShot(5 + i, [&, i] { ++shots[i]; });
        if (i % 4 == 3) timers->Kill(shot);
    }
    ASSERT_TRUE(WaitFor([&] {
        return std::all_of(std::begin(ticks), std::end(ticks), [](auto& n) { return n >= 3; });
    }));
    for (uint32_t id : periodic) timers->Kill(id);
    // Every one-shot's time lies before the slowest periodic timer's third tick: all of
    // them are due, and only the killed ones stay silent.
    EXPECT_TRUE(WaitFor([&] {
        for (int i = 0; i < kEach; ++i)
            if (i % 4 != 3 && shots[i] == 0) return false;
        return true;
    }));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(shots[i].load(), i % 4 == 3 ? 0 : 1) << i;
    timers->Shutdown();
}

TEST(Timer, IdsAreDistinctAndNotZero) {
    auto timers = CreateTimerService();
    std::set<uint32_t> ids;
    for (int i = 0; i < 50; ++i) {
        uint32_t id = timers->StartOneShot(i % 2 ? 0 : 100000, [] {});
        EXPECT_NE(id, 0u);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 50u);
    timers->Shutdown();
}

}  // namespace
