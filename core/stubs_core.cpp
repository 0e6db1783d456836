// PLACEHOLDER
#include "core/interpreter.h"
#include "core/console_variables.h"
#include "core/app.h"
// Runs no command and no program: results read "0", the exit code 0.
void ExecuteCommand(const std::string&, std::string* r, bool) { if (r) *r = "0"; }
#include "platform/display.h"
int RunTavik(std::unique_ptr<platform::Display>) { return 0; }
