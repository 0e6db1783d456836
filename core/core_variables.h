// The console variables of the program itself: its version and whether it starts at login.
#pragma once

#include "base/variables.h"

VariableTable CoreVariableTable();
