// The three timer ticks (1000, 50 and 20 ms), the work each runs on the main thread, and
// the power events that stop and start them.
#pragma once

#include <cstdint>

namespace platform { class TimerService; }

// The timers the ticks run on (set by start-up, cleared at shutdown; none: no ticks).
void SetTickTimers(platform::TimerService* timers);
// The three periodic ticks, started and stopped (also around suspend and resume).
void StartTimers();
void StopTimers();
// Power events of the session reach the console input window as kWmPowerBroadcast, whose
// procedure hands them to PowerBroadcast: suspend stops the timers, resume starts them.
void StartPowerWatch();
void StopPowerWatch();  // no event is posted once it returns
void PowerBroadcast(uintptr_t event);
void RunSecondTick();  // 1000 ms
void RunFastTick();    // 50 ms
void RunFrameTick();   // 20 ms
// Something may have given the 50 ms and 20 ms ticks work (every command and every
// handed-off command calls it). Ticks with nothing to do are held back, so an idle
// program does not wake up 70 times a second. Any thread.
void NoteActivity();
