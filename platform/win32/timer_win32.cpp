// Timers on Windows: multimedia timers (timeSetEvent with 1 ms resolution; the system's
// timer resolution is raised to 1 ms while a service has timers). A periodic timer is one
// TIME_PERIODIC event. Everything that waits for one point in time (one-shots, a periodic
// timer resuming at its next grid point, a delay longer than one event may have, a
// periodic timer the system gave no event of its own) waits in one list, behind a single
// TIME_ONESHOT event for the earliest of them: the system allows a process only a few
// multimedia timers (16 on Wine), so periodic timers beyond the first few wait there too.
//
// The schedule is kept here: a periodic tick fires for the latest point of its grid that
// has come, so that ticks the system queued while a callback ran are dropped instead of
// fired in a burst, and no callback starts before its time (the system's clock counts
// whole milliseconds; the rest is slept).
//
// An event's user data is a cookie, looked up in a table that lives as long as the process:
// an event that comes after Kill, Shutdown or the service's end finds nothing.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/system_services.h"
#include "platform/timer.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kPeriodicEvents = 8;  // periodic timers with an event of their own, at most

struct ServiceState;
struct Timer;
using Waiting = std::multimap<Clock::time_point, std::shared_ptr<Timer>>;

struct Timer {
    std::shared_ptr<ServiceState> service;
    uint32_t id = 0;
    bool periodic = false;
    Clock::duration period{};  // periodic timers
    Clock::time_point anchor;  // their grid points are anchor + k * period
    Clock::time_point due;     // the next grid point to fire; a one-shot's time
    TimerService::Callback callback;
    DWORD_PTR cookie = 0;      // of its periodic event; 0: it has none
    UINT event = 0;
    bool chained = false;      // periodic, but waits in the list for each tick
    bool waiting = false;      // in the list, at waitingAt
    Waiting::iterator waitingAt;
    bool paused = false;
    bool cancelled = false;
    bool running = false;      // its callback runs now
};

struct ServiceState {
    std::map<uint32_t, std::shared_ptr<Timer>> timers;
    uint32_t nextId = 0;
    int running = 0;  // callbacks under way
    std::condition_variable idle;
    bool periodRaised = false;
};

// The state of every service, under one mutex; never destroyed.
struct Table {
    std::mutex mutex;
    std::map<DWORD_PTR, std::shared_ptr<Timer>> ticking;  // periodic events, by cookie
    Waiting waiting;
    DWORD_PTR wakeCookie = 0;  // the event for the list's earliest entry; 0: none
    UINT wakeEvent = 0;
    Clock::time_point wakeAt;
    DWORD_PTR nextCookie = 0;
    UINT maxDelayMs = 65535;
};

Table& TheTable() {
    static Table* table = [] {
        auto* t = new Table;
        TIMECAPS caps{};
        if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && caps.wPeriodMax > 0)
            t->maxDelayMs = caps.wPeriodMax;
        return t;
    }();
    return *table;
}

thread_local int callbackDepth = 0;  // callbacks this thread is inside

void CALLBACK OnTick(UINT, UINT, DWORD_PTR cookie, DWORD_PTR, DWORD_PTR);
void CALLBACK OnWake(UINT, UINT, DWORD_PTR cookie, DWORD_PTR, DWORD_PTR);

DWORD_PTR NewCookieLocked(Table& table) {
    do {
        ++table.nextCookie;
    } while (table.nextCookie == 0 || table.nextCookie == table.wakeCookie || table.ticking.count(table.nextCookie));
    return table.nextCookie;
}

// A periodic tick is early by at most this and still counts for its grid point.
Clock::duration Slack(const Timer& timer) {
    const Clock::duration slack = milliseconds(2);
    return timer.periodic && timer.period / 2 < slack ? timer.period / 2 : slack;
}

// Arms the wake event for the list's earliest entry unless one is armed for that already.
void WakeForEarliestLocked(Table& table) {
    if (table.waiting.empty()) return;
    const Clock::time_point earliest = table.waiting.begin()->first;
    if (table.wakeCookie != 0 && table.wakeAt <= earliest) return;
    if (table.wakeCookie != 0) timeKillEvent(table.wakeEvent);  // fired already: its cookie is stale
    const auto left = std::chrono::ceil<milliseconds>(earliest - Clock::now()).count();
    const UINT delay = left < 1 ? 1 : left > table.maxDelayMs ? table.maxDelayMs : static_cast<UINT>(left);
    const DWORD_PTR cookie = NewCookieLocked(table);
    const UINT event = timeSetEvent(delay, 1, OnWake, cookie, TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
    if (event == 0) {
        std::fprintf(stderr, "tavik: timeSetEvent refused a %u ms timer; the timers wait for the next one\n", delay);
        table.wakeCookie = 0;
        return;
    }
    table.wakeCookie = cookie;
    table.wakeEvent = event;
    table.wakeAt = Clock::now() + milliseconds(delay);
}

// Puts the timer into the list at its due time.
void WaitLocked(Table& table, const std::shared_ptr<Timer>& timer) {
    if (timer->waiting) table.waiting.erase(timer->waitingAt);
    timer->waitingAt = table.waiting.emplace(timer->due, timer);
    timer->waiting = true;
    WakeForEarliestLocked(table);
}

// Gives the periodic timer an event of its own; where the system refuses, each tick waits
// in the list.
void TickLocked(Table& table, const std::shared_ptr<Timer>& timer) {
    if (timer->cookie != 0 || timer->chained) return;
    const auto ms = std::chrono::duration_cast<milliseconds>(timer->period).count();
    const DWORD_PTR cookie = NewCookieLocked(table);
    const UINT kind = TIME_PERIODIC | TIME_CALLBACK_FUNCTION;
    const UINT event = ms <= table.maxDelayMs && table.ticking.size() < kPeriodicEvents
                           ? timeSetEvent(static_cast<UINT>(ms), 1, OnTick, cookie, kind)
                           : 0;
    if (event == 0) {
        timer->chained = true;
        return;
    }
    timer->cookie = cookie;
    timer->event = event;
    table.ticking[cookie] = timer;
}

// Takes the timer out of the list and stops its periodic event.
void DisarmLocked(Table& table, Timer& timer) {
    if (timer.waiting) table.waiting.erase(timer.waitingAt);
    timer.waiting = false;
    if (timer.cookie != 0) {
        table.ticking.erase(timer.cookie);
        timeKillEvent(timer.event);
    }
    timer.cookie = 0;
}

// Runs the timer's callback for its time `now`, if that time has come and it is not
// running already; then schedules what comes next. Table locked (unlocked meanwhile).
void FireLocked(std::unique_lock<std::mutex>& lock, Table& table, const std::shared_ptr<Timer>& timer,
                Clock::time_point now) {
    Clock::time_point at = timer->due;
    if (timer->periodic) {
        // The latest grid point that has come; one fired already is not fired again.
        at = timer->anchor + (now + Slack(*timer) - timer->anchor) / timer->period * timer->period;
        if (at < timer->due || timer->running) {
            if (timer->chained && !timer->running) WaitLocked(table, timer);
            return;
        }
        timer->due = at + timer->period;
    }
    ServiceState& service = *timer->service;
    timer->running = true;
    ++service.running;
    ++callbackDepth;
    lock.unlock();
    for (Clock::time_point t = Clock::now(); t < at; t = Clock::now())
        std::this_thread::sleep_for(std::max<Clock::duration>(at - t, milliseconds(1)));
    timer->callback();
    lock.lock();
    --callbackDepth;
    timer->running = false;
    --service.running;
    service.idle.notify_all();
    if (timer->cancelled) return;
    if (!timer->periodic) {
        timer->cancelled = true;
        service.timers.erase(timer->id);
    } else if (timer->chained && !timer->paused) {
        WaitLocked(table, timer);
    }
}

void CALLBACK OnTick(UINT, UINT, DWORD_PTR cookie, DWORD_PTR, DWORD_PTR) {
    Table& table = TheTable();
    std::unique_lock<std::mutex> lock(table.mutex);
    auto found = table.ticking.find(cookie);
    if (found == table.ticking.end()) return;  // stopped meanwhile
    std::shared_ptr<Timer> timer = found->second;
    FireLocked(lock, table, timer, Clock::now());
}

void CALLBACK OnWake(UINT, UINT, DWORD_PTR cookie, DWORD_PTR, DWORD_PTR) {
    Table& table = TheTable();
    std::unique_lock<std::mutex> lock(table.mutex);
    if (cookie != table.wakeCookie) return;  // replaced by an earlier one
    table.wakeCookie = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        auto first = table.waiting.begin();
        if (first == table.waiting.end() || first->first > now + Slack(*first->second)) break;
        std::shared_ptr<Timer> timer = first->second;
        table.waiting.erase(first);
        timer->waiting = false;
        if (timer->periodic) TickLocked(table, timer);  // resumed: on its own event from here on
        FireLocked(lock, table, timer, now);
    }
    WakeForEarliestLocked(table);
}

class MultimediaTimerService : public TimerService {
public:
    MultimediaTimerService() : state_(std::make_shared<ServiceState>()) {}
    ~MultimediaTimerService() override { Shutdown(); }

    uint32_t StartPeriodic(uint32_t periodMs, Callback callback) override {
        return Start(true, periodMs, std::move(callback));
    }
    uint32_t StartOneShot(uint32_t delayMs, Callback callback) override {
        return Start(false, delayMs, std::move(callback));
    }

    void Kill(uint32_t id) override {
        Table& table = TheTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = state_->timers.find(id);
        if (it == state_->timers.end()) return;
        it->second->cancelled = true;
        DisarmLocked(table, *it->second);
        state_->timers.erase(it);
    }

    void SetPaused(uint32_t id, bool paused) override {
        Table& table = TheTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = state_->timers.find(id);
        if (it == state_->timers.end() || !it->second->periodic || it->second->paused == paused) return;
        const std::shared_ptr<Timer> timer = it->second;
        timer->paused = paused;
        DisarmLocked(table, *timer);
        if (paused) return;
        // On again from the next point of its grid that has not passed.
        const Clock::time_point now = Clock::now();
        if (timer->due <= now) timer->due += ((now - timer->due) / timer->period + 1) * timer->period;
        WaitLocked(table, timer);
    }

    void Shutdown() override {
        Table& table = TheTable();
        std::unique_lock<std::mutex> lock(table.mutex);
        for (auto& [id, timer] : state_->timers) {
            timer->cancelled = true;
            DisarmLocked(table, *timer);
        }
        state_->timers.clear();
        // Callbacks under way end first; one that calls this waits for the others only.
        const int own = callbackDepth;
        state_->idle.wait(lock, [&] { return state_->running <= own; });
        if (state_->periodRaised) {
            timeEndPeriod(1);
            state_->periodRaised = false;
        }
    }

private:
    uint32_t Start(bool periodic, uint32_t ms, Callback callback) {
        auto timer = std::make_shared<Timer>();
        timer->service = state_;
        timer->periodic = periodic;
        timer->period = milliseconds(ms == 0 ? 1 : ms);
        timer->anchor = Clock::now();
        timer->due = timer->anchor + (periodic ? timer->period : milliseconds(ms));
        timer->callback = std::move(callback);
        Table& table = TheTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        if (!state_->periodRaised) {
            timeBeginPeriod(1);
            state_->periodRaised = true;
        }
        do {
            ++state_->nextId;
        } while (state_->nextId == 0 || state_->timers.count(state_->nextId));
        timer->id = state_->nextId;
        state_->timers[timer->id] = timer;
        if (periodic) TickLocked(table, timer);
        if (!periodic || timer->chained) WaitLocked(table, timer);
        return timer->id;
    }

    std::shared_ptr<ServiceState> state_;
};

}  // namespace

namespace {

class SystemTimers : public TimerFactory {
public:
    std::unique_ptr<TimerService> Create() override { return std::make_unique<MultimediaTimerService>(); }
};

}  // namespace

TimerFactory& system_calls::Timers() {
    static SystemTimers* timers = new SystemTimers;  // lives past static destructors
    return *timers;
}

}  // namespace platform
