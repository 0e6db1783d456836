// Measures the program's 50 ms and 1000 ms ticks while the characters speak aloud: the
// program on the null display, its ticks on the timer service as start-up runs them, a long
// script said again whenever the last one ended; first N seconds with speech off, then N with
// it on (argument, default 15). Prints, per phase, how long the tick's work took on the main
// thread and how far its arrival strayed from the schedule (median, p99, maximum, in ms),
// and what the speech logged. The sound server is the session's (PULSE_SERVER and the like).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/ticks.h"
#include "core/interpreter.h"
#include "core/program.h"
#include "display/form_manager.h"
#include "platform/display.h"
#include "platform/timer.h"
#include "speech/speech.h"
#include "tests/contained_program.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kScript =
    "say 'The quick brown fox jumps over the lazy dog.<n>Then it runs into the forest and sleeps under a tree "
    "until the morning comes.<c,1>And I tell you all about it, word for word, as slowly as I can.'";

struct Phase {
    const char* name;
    std::vector<double> work;       // ms on the main thread per 50 ms tick
    std::vector<double> deviation;  // ms from the ideal arrival
    int says = 0;
};

void Print(const char* what, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))]; };
    std::printf("  %-10s ticks %5zu  median %.3f  p99 %.3f  max %.3f\n", what, values.size(), at(0.5), at(0.99),
                values.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_speech_ticks [seconds per phase]\n");
        return 2;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tavik-bench-speech-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> speechLines;
    Program::Options options = ContainedProgramOptions(dir.string() + "/");
    options.logObserver = [&](const std::string& line) {
        if (line.rfind(" -> Speech", 0) == 0 || line.rfind(" -> Speak", 0) == 0) speechLines.push_back(line);
    };
    Program program(platform::CreateNullDisplay(false), options);
    if (!program.Start()) return 1;
    platform::Display& display = program.Display();

    Phase phases[2] = {{"speech off", {}, {}, 0}, {"speech on", {}, {}, 0}};
    Phase* phase = &phases[0];
    const Clock::time_point start = Clock::now();
    platform::WindowHandle ticks = display.OpenWindow({}, [&](uint32_t, uintptr_t, intptr_t which) -> intptr_t {
        const Clock::time_point arrived = Clock::now();
        if (which == 0) {
            RunSecondTick();
            return 1;
        }
        if (!formManager->Playing()) {
            ExecuteCommand(kScript, nullptr, false);
            ++phase->says;
        }
        RunFastTick();
        const Clock::time_point done = Clock::now();
        const double elapsed = std::chrono::duration<double, std::milli>(arrived - start).count();
        phase->work.push_back(std::chrono::duration<double, std::milli>(done - arrived).count());
        phase->deviation.push_back(std::abs(elapsed - std::round(elapsed / 50.0) * 50.0));
        return 1;
    });
    platform::TimerService& timers = program.Timers();
    timers.StartPeriodic(1000, [&] { display.Post(ticks, platform::kWmUser, 0, 0); });
    timers.StartPeriodic(50, [&] { display.Send(ticks, platform::kWmUser, 0, 1); });
    timers.StartOneShot(static_cast<uint32_t>(seconds) * 1000u, [&] {
        display.PostTask([&] {
            ExecuteCommand("speech 1", nullptr, false);
            ExecuteCommand("break", nullptr, false);
            phase = &phases[1];
        });
    });
    timers.StartOneShot(static_cast<uint32_t>(seconds) * 2000u, [&] { display.Quit(0); });
    display.Run();
    program.Stop();
    std::filesystem::remove_all(dir);

    std::printf("50 ms ticks, %d s per phase, in ms\n", seconds);
    for (Phase& p : phases) {
        std::printf("%s (%d scripts said)\n", p.name, p.says);
        Print("work", p.work);
        Print("deviation", p.deviation);
    }
    for (const std::string& line : speechLines) std::printf("logged: %s\n", line.c_str());
    return 0;
}
