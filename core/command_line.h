// The program's command-line options: those that answer and end (help, version, start at
// login on or off), the one that chooses the headless backend, and the usage line for
// anything else.
#pragma once

#include <string>
#include <vector>

// The usage line, without its line feed.
extern const char* const kUsageLine;

// Handles the arguments after the program's name. Answers the exit code when the options
// have done their work (0; 1 when start at login cannot be changed; 2 with the usage line on
// standard error for an unknown option or argument), or -1 when tavik is to run; headless
// then says whether it runs on the null backend although a display may be there.
int HandleCommandLine(const std::vector<std::string>& arguments, bool* headless);
