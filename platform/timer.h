// Timers with 1 ms resolution on the monotonic clock. Periodic timers keep an absolute
// schedule (a late tick does not shift the ones after it); one-shot timers fire once.
// Callbacks run on timer threads, never on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class TimerService {
public:
    using Callback = std::function<void()>;
    virtual ~TimerService() = default;

    // Starts a periodic timer; returns its ID (never 0).
    virtual uint32_t StartPeriodic(uint32_t periodMs, Callback callback) = 0;
    // Starts a one-shot timer; returns its ID (never 0).
    virtual uint32_t StartOneShot(uint32_t delayMs, Callback callback) = 0;
    // Cancels a timer. A callback already running may still finish; Kill does not wait for
    // it, so it is safe to call from the thread that the callback is waiting on.
    virtual void Kill(uint32_t id) = 0;
    // Holds a periodic timer back (no ticks, no wake-ups) or lets it go on. A resumed timer
    // keeps its schedule: the next tick comes at the next point of its original grid.
    // Any thread.
    virtual void SetPaused(uint32_t id, bool paused) = 0;
    // Cancels every timer, wakes the timer threads and joins them. The caller must make
    // sure that no callback is blocked waiting for the calling thread (the display's
    // Send returns at once after Run has ended).
    virtual void Shutdown() = 0;
};

// What makes timer services: the service table's `timers` (platform/services.h).
class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<TimerService> Create() = 0;
};

// A timer service of the table's factory.
std::unique_ptr<TimerService> CreateTimerService();

}  // namespace platform
