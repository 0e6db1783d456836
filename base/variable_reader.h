// A console variable read by its name, for code below the program that is given one to read
// (a menu entry's check mark). The console variables implement it; start-up hands it on.
#pragma once

#include <string>

class VariableReader {
public:
    virtual ~VariableReader() = default;
    // The value of an sv_ or sc_ variable, read without logging; false for an unknown name
    // or a secret.
    virtual bool Read(const std::string& name, std::string* value) const = 0;
};
