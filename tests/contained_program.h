// Start-up options for a program inside a test or a fuzz target: the program's own
// start-up sequence in the given program directory, with every step that reaches outside
// the process (the lock, signals, settings files, ticks, servers, greeting) switched off.
#pragma once

#include <string>

#include "core/program.h"

inline Program::Options ContainedProgramOptions(const std::string& programDirectory) {
    Program::Options options;
    options.singleInstance = false;
    options.watchSignals = false;
    options.loadSettings = false;
    options.startServices = false;
    options.greet = false;
    options.programDirectory = programDirectory;
    return options;
}
