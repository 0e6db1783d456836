// The commands of the network services: the master-script list and remote scripts, and the
// SSTP server and client.
#pragma once

#include "base/commands.h"

CommandTable NetCommandTable();
