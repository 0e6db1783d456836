/*
 * Starts the program, drives its periodic work and takes it down again. Timer callbacks only send
 * the tick's number to the console input window. RunSecondTick handles deadlines and form upkeep,
 * RunFastTick commands and playback, and RunFrameTick animation frames. The last two are paused
 * while idle and woken by NoteActivity. RunTavik fixes the order in which the shared globals are
 * created and destroyed, and the ticks rely on that order.
 */
#include "core/app.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "animation/animator.h"
#include "console/console_input.h"
#include "console/console_log.h"
#include "core/console_variables.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/text.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "ipc/command_handoff.h"
#include "ipc/tipc_server.h"
#include "net/remote_scripts.h"
#include "net/sstp.h"
#include "platform/display.h"
#include "platform/system.h"
#include "platform/timer.h"
#include "support/clock.h"
#include "support/paths.h"

int32_t programVersion = 8;
const char* const productName = "Tavik";
std::string userAgent;
bool paused = false;
bool minimized = false;
uint32_t saynextDeadline = kNoDeadline;
uint32_t reloadDeadline = kNoDeadline;
TextList* masterScriptQueue = nullptr;

namespace {

// Counts a terminating byte, so the start line holds at most 254 characters.
constexpr size_t kStartLineBuffer = 255;

std::unique_ptr<platform::TimerService> timerService;
std::atomic<uint32_t> timers[3] = {0, 0, 0};  // 1000 ms, 50 ms, 20 ms (read by other threads)
uint32_t wakeTimer = 0;  // one-shot that wakes the held-back 50 ms tick for an animation
TipcServer* tipcServer = nullptr;

// 0 when there is no input window, as after ConsoleInputShutdown.
platform::WindowHandle InputWindow() {
    Form* input = ConsoleInputForm();
    return input ? input->Window() : 0;
}

void Banner(const std::string& prefix, const std::string& set, const std::string& author) {
    LogLine(prefix + "\"" + set + "\" Copyright (c) " + author + ". All Rights Reserved.");
}

void ApplySavedTextureSets() {
    std::string line = "changetextureset " + CVar("sv_texturename") + " " + CVar("sv_emotiontexturename") + " " +
                       CVar("sv_scriptortexturename");
    // Cuts from the end, so overlong names cost the scriptor set's name first.
    if (line.size() > kStartLineBuffer - 1) line.resize(kStartLineBuffer - 1);
    ExecuteCommand(line, nullptr, true);
}

}  // namespace

void StartTimers() {
    LogLine("Starting Interupt Thread.");
    if (!timerService) return;
    // The callbacks keep this raw pointer, so the timers must be stopped before the display is
    // destroyed.
    platform::Display* display = platform::CurrentDisplay();
    // The last argument tells the window procedure which tick this is: 0, 1 or 2.
    timers[0] = timerService->StartPeriodic(1000, [display] { display->Post(InputWindow(), platform::kWmUser, 0, 0); });
    timers[1] = timerService->StartPeriodic(50, [display] { display->Send(InputWindow(), platform::kWmUser, 0, 1); });
    timers[2] = timerService->StartPeriodic(20, [display] { display->Send(InputWindow(), platform::kWmUser, 0, 2); });
}

void StopTimers() {
    LogLine("Stopping Interupt Thread.");
    if (!timerService) return;
    for (auto& id : timers) {
        if (id) timerService->Kill(id);
        // Zeroing the id makes a second stop harmless and tells the other functions that this
        // timer is not running.
        id = 0;
    }
    if (wakeTimer) timerService->Kill(wakeTimer);
    wakeTimer = 0;
}

void RunSecondTick() {
    if (!paused) {
        if (DeadlinePassed(TimeGetTime(), saynextDeadline)) {
            LogLine("Triggered Automatic 'saynext'.");
            SayNext();
            // Sets a new deadline; the old one has passed and would fire again every second.
            ScheduleSayNext();
        }
        if (DeadlinePassed(TimeGetTime(), reloadDeadline)) {
            LogLine("Triggered Automatic 'reload'.");
            ReloadMaster(CVar("sv_masterurl"));
        }
    }
    // Runs while paused too: pausing holds back only the automatic saynext and reload.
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
    // Up to 50 ms counts as busy, which also keeps wait - 25 below from wrapping around, as wait
    // is unsigned.
    return CommandPending() || (formManager && formManager->Playing()) || wait <= 50;
}

// Holds the 50 ms tick back while it has nothing to do, waking it shortly before the next
// animation start. A command that arrives meanwhile sets the pending flag before it wakes
// the tick, so checking again after pausing loses none.
void HoldBackIdleTicks() {
    if (!timerService) return;
    // TriggerPipelines may just have started an animation, whose frames need the 20 ms tick.
    if (animator && animator->Busy() && timers[2]) timerService->SetPaused(timers[2], false);
    uint32_t wait = 0;
    if (!timers[1] || FastTickBusy(wait)) return;
    timerService->SetPaused(timers[1], true);
    // Work that arrived between the first check and the pause would otherwise wait with no tick to
    // run it.
    if (FastTickBusy(wait)) {
        timerService->SetPaused(timers[1], false);
        return;
    }
    if (wakeTimer) timerService->Kill(wakeTimer);
    // Fires 25 ms early, so that the tick is running again when the animation is due: a wait of
    // 400 sets the one-shot to 375 ms. With no animation ahead, only NoteActivity from elsewhere
    // wakes the tick.
    wakeTimer = wait == Animator::kNever ? 0 : timerService->StartOneShot(wait - 25, [] { NoteActivity(); });
}

}  // namespace

// Holding back comes last, so that it judges the state the command, the pipelines and the playback
// step have left behind.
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
    // Nothing left to draw: the 20 ms tick sleeps until HoldBackIdleTicks or NoteActivity resumes
    // it.
    if (!(animator && animator->Busy()) && timers[2]) timerService->SetPaused(timers[2], true);
}

void NoteActivity() {
    if (!timerService) return;
    // Starts at 1 because the 1000 ms tick is never held back.
    for (int i = 1; i <= 2; ++i) {
        // Reads the atomic id once, so the id tested is the one used even if StopTimers zeroes it
        // meanwhile.
        if (uint32_t id = timers[i]) timerService->SetPaused(id, false);
    }
}

void LogTextureSetBanners() {
    LogLine("Tavik Version " + std::to_string(programVersion) +
            " Copyright (c) The tavik developers. All Rights Reserved.");
    Banner("Scriptor Texture Set ", CVar("sv_scriptortexturename"), CVar("sv_scriptortextureauthor"));
    Banner("Emotion Texture Set ", CVar("sv_emotiontexturename"), CVar("sv_emotiontextureauthor"));
    Banner("Texture Set ", CVar("sv_texturename"), CVar("sv_textureauthor"));
}

void RequestQuit() {
    if (platform::Display* display = platform::CurrentDisplay()) display->Quit(0);
}

int RunTavik(std::unique_ptr<platform::Display> display) {
    programVersion = 8;
    platform::LockFailure why = platform::LockFailure::Held;
    // Taken before anything else is set up, so a second instance leaves with code 1 without
    // opening the console or its log.
    std::unique_ptr<platform::InstanceLock> instance = platform::AcquireInstanceLock(productName, &why);
    if (!instance) {
        std::fputs(why == platform::LockFailure::Unsafe ? "tavik: the per-user runtime folder cannot be used safely\n"
                                                        : "tavik: another tavik is running for this user\n",
                   stderr);
        return 1;
    }

    // Must precede the console start-up, which reads the work area from the current display.
    platform::SetCurrentDisplay(display.get());
    // A signal during start-up ends the loop as soon as it starts.
    platform::WatchShutdownSignals([] { RequestQuit(); });
    timerService = platform::CreateTimerService();
    SetFormTimerService(timerService.get());
    const std::string foldersLine = ChooseFileFolders();
    ConsoleLogStartup();
    // The folders are chosen before the log exists, so their message is kept until now.
    if (!foldersLine.empty()) LogLine(foldersLine);
    ConsoleInputStartup();
    userAgent = std::string(productName) + "/1.0";

    LogLine("Creating Animation, SSTP, Other Classes.");
    animator = new Animator;
    masterScriptQueue = new TextList;
    sstpServer = new SstpServer;
    LogLine("Creating Form Classes.");
    formManager = new FormManager;
    LoadSystemProfile();
    ApplySavedTextureSets();
    LogLine("Executing Root 'autoexec.txt'.");
    RunCommandFile(FindPath("autoexec.txt"));
    ScheduleSayNext();
    ScheduleReload();
    // Started only once the animator, the form manager and the input window exist, as the ticks
    // use all three.
    StartTimers();
    SetCommandArrivalHook(NoteActivity);
    tipcServer = new TipcServer;
    LogLine("Entering Main Loop.");
    LogLine(" ");
    if (LastLoginText().empty()) {
        LogLine("First Login.");
    } else {
        LogLine("Last Login: " + LastLoginText());
    }
    LogTextureSetBanners();
    LogLine(" -> Tavik By.");
    LogLine("");
    if (Form* input = ConsoleInputForm()) display->FocusEdit(input->Window());
    formManager->ShowTextureForms();

    int code = display->Run();
    platform::WatchShutdownSignals(nullptr);

    // The servers go first, while the objects that their requests may use still exist.
    delete sstpServer;
    sstpServer = nullptr;
    ShutdownLeaderQueue();
    delete tipcServer;
    tipcServer = nullptr;
    SetCommandArrivalHook(nullptr);
    animator->ClearQueue();
    SaveSystemProfile();
    // Ticks are aimed at the input window, so they stop before it is destroyed.
    StopTimers();
    ConsoleInputShutdown();
    delete masterScriptQueue;
    masterScriptQueue = nullptr;
    delete formManager;
    formManager = nullptr;
    delete animator;
    animator = nullptr;
    // Closed after the forms and the animator, so that lines logged during their teardown are
    // still recorded.
    ConsoleLogShutdown();
    DestroySystemProfile();
    timerService->Shutdown();
    // The forms' pointer is cleared before the service it refers to is destroyed.
    SetFormTimerService(nullptr);
    timerService.reset();
    // Cleared first, so that CurrentDisplay never hands out a destroyed display.
    platform::SetCurrentDisplay(nullptr);
    display.reset();
    return code;
}
