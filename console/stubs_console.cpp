// PLACEHOLDER
#include "console/console_log.h"
void LogLine(const std::string&) {}
void ConsoleLogStartup() {}
void ConsoleLogShutdown() {}
// Null, as callers also get before start-up and after shutdown.
Form* ConsoleOutputForm() { return nullptr; }
