// The console log: every line the program reports goes to the console output window and
// to log/Console.txt. LogLine is callable from any thread.
#pragma once

#include <functional>
#include <string>

#include "base/log.h"

class Form;

// Test hook: called with every line the console shows (null: none).
void SetLogObserver(std::function<void(const std::string&)> observer);

// Start-up: the lock, the console output window "Console" and the log file; installs the
// console as the log's sink.
void ConsoleLogStartup();
// Shutdown: from here on LogLine does nothing.
void ConsoleLogShutdown();
// The console output window, or null before start-up and after shutdown.
Form* ConsoleOutputForm();
