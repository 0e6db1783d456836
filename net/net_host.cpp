/*
 * Keeps the two service pointers without owning them; both start null, so callers test before use.
 */
#include "net/net_host.h"

namespace {

CommandRunner* commandRunner = nullptr;
NetHost* netHost = nullptr;

}  // namespace

void SetNetServices(CommandRunner* commands, NetHost* host) {
    commandRunner = commands;
    netHost = host;
}

CommandRunner* NetCommands() { return commandRunner; }

NetHost* NetHostServices() { return netHost; }
