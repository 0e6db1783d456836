// Suspend and resume: power events of the session reach the console input window, stop and
// start the timers, and speech that fell due while the machine slept fires on the first
// tick after it woke (the clock counts the time asleep, compared wrap-safe).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "test_display.h"
#include "platform/power.h"
#include "platform/services.h"
#include "support/clock.h"

namespace {

std::atomic<uint32_t> now{0};
uint32_t TestClock() { return now.load(); }

// A power source of the test's own: events are raised from a thread of their own, as the
// system's source raises them.
class FakePowerWatch : public platform::PowerWatch {
public:
    FakePowerWatch(platform::PowerCallback callback, bool* closed) : callback_(std::move(callback)), closed_(closed) {}
    void Close() override { *closed_ = true; }
    void Raise(platform::PowerEvent event) {
        std::thread([this, event] { callback_(event); }).join();
    }

private:
    platform::PowerCallback callback_;
    bool* closed_;
};

// Starts the fake watches, keeping the last one.
class FakePower : public platform::PowerWatchFactory {
public:
    std::unique_ptr<platform::PowerWatch> Watch(platform::PowerCallback callback) override {
        auto watch = std::make_unique<FakePowerWatch>(std::move(callback), &closed);
        last = watch.get();
        return watch;
    }
    FakePowerWatch* last = nullptr;
    bool closed = false;
};

class PowerTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        clockInUse_.emplace(&platform::ServiceTable::milliseconds, TestClock);
        powerInUse_.emplace(&platform::ServiceTable::power, &power_);
        StartPowerWatch();
        ASSERT_NE(power_.last, nullptr);
    }
    void TearDown() override {
        StopPowerWatch();
        powerInUse_.reset();
        clockInUse_.reset();
        AppFixture::TearDown();
    }

    // Raises an event and runs what it posted; returns the lines logged.
    std::vector<std::string> Raise(platform::PowerEvent event) {
        log_.clear();
        power_.last->Raise(event);
        static_cast<test_display::Display*>(display_)->ProcessPending();
        return log_;
    }

    int Count(const std::string& line) const { return static_cast<int>(std::count(log_.begin(), log_.end(), line)); }

    FakePower power_;
    std::optional<platform::ServiceOverride<uint32_t (*)()>> clockInUse_;
    std::optional<platform::ServiceOverride<platform::PowerWatchFactory*>> powerInUse_;
};

const std::string kStop = "Stopping Interupt Thread.";
const std::string kStart = "Starting Interupt Thread.";
const std::string kSayNext = "Triggered Automatic 'saynext'.";

}  // namespace

TEST_F(PowerTest, SuspendStopsTheTimersAndResumeStartsThemOnce) {
    using platform::PowerEvent;
    struct Case {
        PowerEvent event;
        std::vector<std::string> logged;
    };
    // A resume without a suspend and a repeated event change nothing.
    const Case cases[] = {
        {PowerEvent::kResume, {}},
        {PowerEvent::kSuspend, {kStop}},
        {PowerEvent::kSuspend, {}},
        {PowerEvent::kResume, {kStart}},
        {PowerEvent::kResume, {}},
        {PowerEvent::kSuspend, {kStop}},
        {PowerEvent::kResume, {kStart}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Raise(cases[i].event), cases[i].logged) << "event " << i;
    StopPowerWatch();
    EXPECT_TRUE(power_.closed);
}

TEST_F(PowerTest, SpeechThatFellDueAsleepFiresOnTheFirstTickAfterResume) {
    // Across the wrap of the 32-bit clock as well as far from it.
    for (uint32_t start : {1000u, 0xFFFFFFFFu - 30000u}) {
        SCOPED_TRACE(start);
        now = start;
        paused = false;
        saynextDeadline = start + 60000;  // due in a minute
        reloadDeadline = start + 0x40000000u;
        log_.clear();
        RunSecondTick();
        EXPECT_EQ(Count(kSayNext), 0);

        Raise(platform::PowerEvent::kSuspend);
        now = start + 2 * 3600 * 1000;  // two hours asleep, counted by the clock
        Raise(platform::PowerEvent::kResume);
        log_.clear();
        RunSecondTick();
        EXPECT_EQ(Count(kSayNext), 1);
        saynextDeadline = kNoDeadline;
    }
}
