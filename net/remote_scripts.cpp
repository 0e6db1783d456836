#include "net/remote_scripts.h"

#include "core/app.h"
#include "core/console_variables.h"
#include "support/clock.h"

void ScheduleSayNext() {
    if (CVarInt("sv_autosayinterval") < 60000) SetCVar("sv_autosayinterval", "60000");
    saynextDeadline = static_cast<uint32_t>(CVarInt("sv_autosayinterval")) + TimeGetTime();
}

void ScheduleReload() {
    if (CVarInt("sv_autoreloadinterval") < 600000) SetCVar("sv_autoreloadinterval", "600000");
    reloadDeadline = static_cast<uint32_t>(CVarInt("sv_autoreloadinterval")) + TimeGetTime();
}

// The master-script client arrives with the network services; until then these do nothing
// beyond keeping the schedule.
void SayNext() {}
void ReloadMaster(const std::string&) { ScheduleReload(); }
void SayHttp(const std::string&) {}
void Wget(const std::string&, const std::string&) {}
