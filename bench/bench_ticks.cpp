// Measures how closely the periodic ticks keep their schedule: a 50 ms and a 20 ms timer
// run for N seconds (argument, default 20), each handing its tick to the main thread
// through the null display's Send, as the program does. For each timer it prints the
// median, 99th percentile and maximum deviation of the arrival from the ideal schedule,
// on the timer thread and on the main thread, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Series {
    int periodMs;
    Clock::time_point start;
    std::mutex mutex;
    std::vector<double> onTimerThread;  // deviations in ms
    std::vector<double> onMainThread;
    long ticks = 0;                     // guarded by mutex

    // Deviation of `now` from the nearest ideal arrival start + k * period.
    double Deviation(Clock::time_point now) const {
        double elapsed = std::chrono::duration<double, std::milli>(now - start).count();
        double k = std::max(1.0, std::round(elapsed / periodMs));
        return std::abs(elapsed - k * periodMs);
    }
};

void Print(const char* label, int periodMs, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%4d ms  %-12s no ticks\n", periodMs, label);
        return;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))]; };
    std::printf("%4d ms  %-12s ticks %6zu  median %.3f  p99 %.3f  max %.3f\n", periodMs, label, values.size(),
                at(0.5), at(0.99), values.back());
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_ticks [seconds]\n");
        return 2;
    }
    std::unique_ptr<platform::Display> null = platform::CreateNullDisplay(false);
    platform::Display& display = *null;
    Series fast{50, {}, {}, {}, {}}, frame{20, {}, {}, {}, {}};
    Series* all[] = {&fast, &frame};

    platform::WindowHandle input = display.OpenWindow({}, [&](uint32_t, uintptr_t, intptr_t lParam) -> intptr_t {
        Series& s = *all[lParam];
        Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.onMainThread.push_back(s.Deviation(now));
        return 1;
    });

    auto timers = platform::CreateTimerService();
    for (int i = 0; i < 2; ++i) {
        Series& s = *all[i];
        s.start = Clock::now();
        timers->StartPeriodic(static_cast<uint32_t>(s.periodMs), [&s, &display, input, i] {
            Clock::time_point now = Clock::now();
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.onTimerThread.push_back(s.Deviation(now));
            }
            display.Send(input, platform::kWmUser, 0, i);
        });
    }
    timers->StartOneShot(static_cast<uint32_t>(seconds) * 1000u, [&display] { display.Quit(0); });
    display.Run();
    timers->Shutdown();

    std::printf("deviation from the ideal schedule over %d s, in ms\n", seconds);
    for (Series* s : all) {
        Print("timer thread", s->periodMs, s->onTimerThread);
        Print("main thread", s->periodMs, s->onMainThread);
    }
    return 0;
}
