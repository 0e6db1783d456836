// Timers on Linux: one thread per timer, sleeping until an absolute deadline of the
// monotonic clock on a condition variable, so that Kill and Shutdown wake it at once.
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system_services.h"
#include "platform/timer.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    bool periodic = false;
    Clock::duration interval{};
    TimerService::Callback callback;
    std::condition_variable wake;
    bool cancelled = false;  // guarded by the service's mutex
    bool paused = false;     // likewise
    bool finished = false;   // the thread has left its loop; guarded likewise
    std::thread thread;
};

class ThreadTimerService : public TimerService {
public:
    ~ThreadTimerService() override { Shutdown(); }

    uint32_t StartPeriodic(uint32_t periodMs, Callback callback) override {
        return Start(true, periodMs, std::move(callback));
    }
    uint32_t StartOneShot(uint32_t delayMs, Callback callback) override {
        return Start(false, delayMs, std::move(callback));
    }

    void Kill(uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second->cancelled = true;
        it->second->wake.notify_all();
        retired_.push_back(std::move(it->second));
        timers_.erase(it);
        JoinFinishedLocked();
    }

    void SetPaused(uint32_t id, bool paused) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second->paused == paused) return;
        it->second->paused = paused;
        it->second->wake.notify_all();
    }

    void Shutdown() override {
        std::vector<std::shared_ptr<Timer>> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [id, timer] : timers_) all.push_back(std::move(timer));
            timers_.clear();
            for (auto& timer : retired_) all.push_back(std::move(timer));
            retired_.clear();
            for (auto& timer : all) {
                timer->cancelled = true;
                timer->wake.notify_all();
            }
        }
        for (auto& timer : all) {
            if (!timer->thread.joinable()) continue;
            if (timer->thread.get_id() == std::this_thread::get_id())
                timer->thread.detach();  // called from a callback: that thread ends on its own
            else
                timer->thread.join();
        }
    }

private:
    uint32_t Start(bool periodic, uint32_t ms, Callback callback) {
        auto timer = std::make_shared<Timer>();
        timer->periodic = periodic;
        timer->interval = std::chrono::milliseconds(periodic && ms == 0 ? 1 : ms);
        timer->callback = std::move(callback);
        std::lock_guard<std::mutex> lock(mutex_);
        JoinFinishedLocked();
        do {
            ++nextId_;
        } while (nextId_ == 0 || timers_.count(nextId_));
        timers_[nextId_] = timer;
        timer->thread = std::thread(&ThreadTimerService::Loop, this, timer, Clock::now() + timer->interval);
        return nextId_;
    }

    void Loop(std::shared_ptr<Timer> timer, Clock::time_point deadline) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // wake at the deadline, not up to 50 us later
        std::unique_lock<std::mutex> lock(mutex_);
        while (!timer->cancelled) {
            if (timer->paused) {
                timer->wake.wait(lock, [&] { return timer->cancelled || !timer->paused; });
                Clock::time_point now = Clock::now();
                if (deadline <= now) deadline += ((now - deadline) / timer->interval + 1) * timer->interval;
                continue;
            }
            if (timer->wake.wait_until(lock, deadline, [&] { return timer->cancelled || timer->paused; })) continue;
            lock.unlock();
            timer->callback();
            lock.lock();
            if (!timer->periodic) break;
            // Keep the schedule: the next deadline is one period after this one. A tick
            // that is late by less than a period still fires at once; deadlines missed by
            // a whole period or more are dropped rather than fired in a burst.
            deadline += timer->interval;
            Clock::time_point now = Clock::now();
            if (now - deadline >= timer->interval) {
                auto behind = (now - deadline) / timer->interval;
                deadline += behind * timer->interval;
            }
        }
        timer->finished = true;
    }

    // Joins the threads of timers that are done (killed, or one-shots that fired); their
    // threads have left the loop, so the join does not wait.
    void JoinFinishedLocked() {
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->second->finished) {
                retired_.push_back(std::move(it->second));
                it = timers_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = retired_.begin(); it != retired_.end();) {
            if ((*it)->finished && (*it)->thread.get_id() != std::this_thread::get_id()) {
                (*it)->thread.join();
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::map<uint32_t, std::shared_ptr<Timer>> timers_;
    std::vector<std::shared_ptr<Timer>> retired_;
    uint32_t nextId_ = 0;
};

}  // namespace

namespace {

class SystemTimers : public TimerFactory {
public:
    std::unique_ptr<TimerService> Create() override { return std::make_unique<ThreadTimerService>(); }
};

}  // namespace

TimerFactory& system_calls::Timers() {
    static SystemTimers* timers = new SystemTimers;  // lives past static destructors
    return *timers;
}

}  // namespace platform
