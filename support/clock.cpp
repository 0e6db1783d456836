// The program's millisecond clock, replaceable by tests.
#include "support/clock.h"

#include <atomic>

#include "platform/system.h"

namespace {
std::atomic<uint32_t (*)()> testClock{nullptr};
}

uint32_t TimeGetTime() {
    uint32_t (*clock)() = testClock.load();
    return clock ? clock() : platform::Milliseconds();
}

void OverrideClock(uint32_t (*clock)()) { testClock.store(clock); }
