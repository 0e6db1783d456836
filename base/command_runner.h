// How a subsystem runs a command line without knowing the interpreter: the interpreter
// implements CommandRunner, start-up hands it to those that run commands (console input,
// the forms' menus, the TIPC hand-off, the SSTP server).
#pragma once

#include <string>

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs one command line, which ends at its first NUL. result (optional) is set to "0"
    // first; reading a console variable sets it to the value. With echo the line itself is
    // logged first. Main thread only.
    virtual void Run(const std::string& line, std::string* result, bool echo) = 0;
};
