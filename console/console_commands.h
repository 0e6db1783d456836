// The commands of the console windows, and setguiattribute, which sets the look of the
// console and of the characters' forms.
#pragma once

#include "base/commands.h"

CommandTable ConsoleCommandTable();
