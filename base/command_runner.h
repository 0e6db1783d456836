// How a subsystem runs a command line without knowing the interpreter: the interpreter
// implements CommandRunner, start-up hands it to those that run commands (console input,
// the forms' menus, the TIPC hand-off, the SSTP server) and CommandFileRunner to those that
// run command files.
#pragma once

#include <string>

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs one command line, which ends at its first NUL. result (optional) is set to "0"
    // first; reading a console variable sets it to the value. With echo the line itself is
    // logged first. Main thread only.
    virtual void Run(const std::string& line, std::string* result, bool echo) = 0;
    // How a logged line shows a command line: secret values masked.
    virtual std::string ShownAs(const std::string& line) const = 0;
    // True when the line gives a secret variable a value or defines a command that would
    // (kept out of the console history).
    virtual bool CarriesSecret(const std::string& line) const = 0;
};

class CommandFileRunner {
public:
    virtual ~CommandFileRunner() = default;

    // Runs a command file line by line with echo (a missing file runs nothing). Main thread.
    virtual void RunFile(const std::string& path) = 0;
};
