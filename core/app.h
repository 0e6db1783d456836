// Program-wide state and the ticks (start-up and shutdown are the Program's).
#pragma once

#include <cstdint>
#include <string>

namespace platform { class TimerService; }

class MasterQueue;

extern int32_t programVersion;
extern const char* const productName;
extern std::string userAgent;
extern bool paused;
extern bool minimized;
extern uint32_t saynextDeadline;
extern uint32_t reloadDeadline;
extern MasterQueue* masterScriptQueue;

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
void LogTextureSetBanners();
// Something may have given the 50 ms and 20 ms ticks work (every command and every
// handed-off command calls it). Ticks with nothing to do are held back, so an idle
// program does not wake up 70 times a second. Any thread.
void NoteActivity();
// Ends the message loop (quit, exit, signals), and at once every wait on a network peer
// (platform::CancelConnections), also one that holds the main thread. Any thread.
void RequestQuit();
