#include "net/remote_scripts.h"

#include "core/app.h"
#include "core/console_variables.h"
#include "support/clock.h"

void ScheduleSayNext() {
    if (CVarInt(Sv::AutoSayInterval) < 60000) SetCVar(Sv::AutoSayInterval, "60000");
    saynextDeadline = static_cast<uint32_t>(CVarInt(Sv::AutoSayInterval)) + TimeGetTime();
}

void ScheduleReload() {
    if (CVarInt(Sv::AutoReloadInterval) < 600000) SetCVar(Sv::AutoReloadInterval, "600000");
    reloadDeadline = static_cast<uint32_t>(CVarInt(Sv::AutoReloadInterval)) + TimeGetTime();
}

// The master-script client arrives with the network services; until then these do nothing
// beyond keeping the schedule.
void SayNext() {}
void ReloadMaster(const std::string&) { ScheduleReload(); }
void SayHttp(const std::string&) {}
void Wget(const std::string&, const std::string&) {}
