// The commands of the animation pipelines.
#pragma once

#include "base/commands.h"

CommandTable AnimationCommandTable();
