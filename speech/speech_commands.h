// The command of speaking aloud: speech [1|0].
#pragma once

#include "base/commands.h"

CommandTable SpeechCommandTable();
