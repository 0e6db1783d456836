// The console variables of the console windows: read-only views of their colours and
// translucency.
#pragma once

#include "base/variables.h"

VariableTable ConsoleWindowVariableTable();
