// The commands of the program itself: command files and aliases, starting programs and
// documents, pause and resume, minimize and restore, quitting.
#pragma once

#include "base/commands.h"

CommandTable CoreCommandTable();
