// Command files: autoexec.txt, the texture sets' start files, and those that call names.
#pragma once

#include <string>

// Runs a command file line by line through ExecuteCommand with echo, reading each line as
// it runs. A file entered while kMaxCallDepth files are already running, and anything but a
// regular file (a device, a pipe, a folder), is not run (logged).
void RunCommandFile(const std::string& path);
