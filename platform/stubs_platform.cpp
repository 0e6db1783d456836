// PLACEHOLDER: replaced by the POSIX layer and the null display.
#include "platform/system.h"
#include "platform/timer.h"
#include "platform/display.h"
namespace platform {
std::string ExecutablePath() { return ""; }
uint32_t Milliseconds() { return 0; }
// Makes a new object whatever the name, so two callers asking for the same name both get a
// non-null lock.
std::unique_ptr<InstanceLock> AcquireInstanceLock(const std::string&) { return std::make_unique<InstanceLock>(); }
bool StartProgram(const std::string&, const std::vector<std::string>&, int*, int*) { return false; }
bool OpenDocument(const std::string&) { return false; }
void WatchShutdownSignals(std::function<void()>) {}
// Both functions are dropped uncalled, so not even the end of input is reported.
void StartReadingStandardInput(std::function<void(std::string)>, std::function<void()>) {}
void StopReadingStandardInput() {}
void WriteStandardOutput(const std::string&) {}
void MakeOwnerOnly(const std::string&, bool) {}
std::unique_ptr<TimerService> CreateTimerService() { return nullptr; }
std::unique_ptr<Display> CreateNullDisplay(bool) { return nullptr; }
// Borrowed, not owned: whoever sets a display keeps it alive while it is current. Null until one
// is set.
static Display* current = nullptr;
Display* CurrentDisplay() { return current; }
void SetCurrentDisplay(Display* d) { current = d; }
}
