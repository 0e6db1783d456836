// The console variables as code below the application reaches them: by name, without the
// declarations of every subsystem, and the system profile's immediate save.
#pragma once

#include <string>

// The value of an sv_ or sc_ variable, read without logging; false for an unknown name or
// a secret.
bool ReadConsoleVariable(const std::string& name, std::string* value);
// The system profile written to disk at once rather than at shutdown (saynext keeps the say
// pointer safe from a crash this way).
void SaveSystemProfileNow();
