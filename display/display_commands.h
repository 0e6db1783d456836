// The commands that the characters carry out: speech, forms, textures and texture sets,
// aliases, offsets, hook windows and the popup menu.
#pragma once

#include "base/commands.h"

CommandTable DisplayCommandTable();
