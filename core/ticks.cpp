#include "core/ticks.h"

#include <atomic>

#include "animation/animator.h"
#include "base/log.h"
#include "console/console_input.h"
#include "core/console_variables.h"
#include "core/program_state.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "ipc/command_handoff.h"
#include "net/remote_scripts.h"
#include "platform/display.h"
#include "platform/messages.h"
#include "platform/power.h"
#include "platform/timer.h"
#include "support/clock.h"

namespace {

platform::TimerService* timerService = nullptr;  // owned by the Program
std::atomic<uint32_t> timers[3] = {0, 0, 0};  // 1000 ms, 50 ms, 20 ms (read by other threads)
uint32_t wakeTimer = 0;  // one-shot that wakes the held-back 50 ms tick for an animation
std::unique_ptr<platform::PowerWatch> powerWatch;
bool suspended = false;  // timers stopped by a suspend, to be started again on resume

platform::WindowHandle InputWindow() {
    Form* input = ConsoleInputForm();
    return input ? input->Window() : 0;
}

// The window the running timers deliver their ticks to, read on the timer thread: set before
// they start, none once they are stopped (a callback that was already under way then
// delivers nothing, and reads nothing that shutdown takes down).
std::atomic<platform::WindowHandle> tickWindow{0};

}  // namespace

void SetTickTimers(platform::TimerService* timers) { timerService = timers; }

void StartTimers() {
    LogLine("Starting Interupt Thread.");
    if (!timerService) return;
    platform::Display* display = platform::CurrentDisplay();
    tickWindow = InputWindow();
    timers[0] = timerService->StartPeriodic(1000, [display] { display->Post(tickWindow, platform::kWmUser, 0, 0); });
    timers[1] = timerService->StartPeriodic(50, [display] { display->Send(tickWindow, platform::kWmUser, 0, 1); });
    timers[2] = timerService->StartPeriodic(20, [display] { display->Send(tickWindow, platform::kWmUser, 0, 2); });
}

void StopTimers() {
    LogLine("Stopping Interupt Thread.");
    if (!timerService) return;
    tickWindow = 0;
    for (auto& id : timers) {
        if (id) timerService->Kill(id);
        id = 0;
    }
    if (wakeTimer) timerService->Kill(wakeTimer);
    wakeTimer = 0;
}

void StartPowerWatch() {
    platform::Display* display = platform::CurrentDisplay();
    suspended = false;
    powerWatch = platform::WatchPower([display](platform::PowerEvent event) {
        const uintptr_t what =
            event == platform::PowerEvent::kSuspend ? platform::kPbtApmSuspend : platform::kPbtApmResumeSuspend;
        display->Post(InputWindow(), platform::kWmPowerBroadcast, what, 0);
    });
}

void StopPowerWatch() {
    if (powerWatch) powerWatch->Close();
    powerWatch.reset();
}

void PowerBroadcast(uintptr_t event) {
    // Only a running program is suspended, and only a suspended one resumed: a repeated
    // event neither stops nor starts the timers twice.
    if (event == platform::kPbtApmSuspend && !suspended) {
        suspended = true;
        StopTimers();
    } else if (event == platform::kPbtApmResumeSuspend && suspended) {
        suspended = false;
        StartTimers();
    }
}

void RunSecondTick() {
    if (!paused) {
        if (DeadlinePassed(TimeGetTime(), saynextDeadline)) {
            LogLine("Triggered Automatic 'saynext'.");
            SayNext();
            ScheduleSayNext();
        }
        if (DeadlinePassed(TimeGetTime(), reloadDeadline)) {
            LogLine("Triggered Automatic 'reload'.");
            ReloadMaster(CVar(Sv::MasterUrl));
        }
    }
    if (formManager) {
        formManager->CheckAutoHide();
        formManager->PruneHooks();
    }
}

namespace {

// The 50 ms tick has work now or within a tick; wait is the time until the next animation
// start (Animator::kNever: none).
bool FastTickBusy(uint32_t& wait) {
    wait = animator ? animator->MsUntilNextStart() : Animator::kNever;
    return CommandPending() || (formManager && formManager->Playing()) || wait <= 50;
}

// Holds the 50 ms tick back while it has nothing to do, waking it shortly before the next
// animation start. A command that arrives meanwhile sets the pending flag before it wakes
// the tick, so checking again after pausing loses none.
void HoldBackIdleTicks() {
    if (!timerService) return;
    if (animator && animator->Busy() && timers[2]) timerService->SetPaused(timers[2], false);
    uint32_t wait = 0;
    if (!timers[1] || FastTickBusy(wait)) return;
    timerService->SetPaused(timers[1], true);
    if (FastTickBusy(wait)) {
        timerService->SetPaused(timers[1], false);
        return;
    }
    if (wakeTimer) timerService->Kill(wakeTimer);
    wakeTimer = wait == Animator::kNever ? 0 : timerService->StartOneShot(wait - 25, [] { NoteActivity(); });
}

}  // namespace

void RunFastTick() {
    RunPendingCommand();
    if (animator) animator->TriggerPipelines();
    if (formManager) formManager->PlaybackStep();
    HoldBackIdleTicks();
}

void RunFrameTick() {
    bool shown = animator && animator->PlayNextFrame();
    if (!timerService) return;
    // A frame may have switched a form's texture, which decides what may start next.
    if (shown && timers[1]) timerService->SetPaused(timers[1], false);
    if (!(animator && animator->Busy()) && timers[2]) timerService->SetPaused(timers[2], true);
}

void NoteActivity() {
    if (!timerService) return;
    for (int i = 1; i <= 2; ++i) {
        if (uint32_t id = timers[i]) timerService->SetPaused(id, false);
    }
}
