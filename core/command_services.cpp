#include "core/command_services.h"

#include "base/command_runner.h"
#include "base/variable_reader.h"
#include "core/command_file.h"
#include "core/console_variables.h"
#include "core/interpreter.h"

namespace {

class Interpreter : public CommandRunner {
public:
    void Run(const std::string& line, std::string* result, bool echo) override { ExecuteCommand(line, result, echo); }
    std::string ShownAs(const std::string& line) const override { return MaskedCommandLine(line); }
    bool CarriesSecret(const std::string& line) const override { return CommandLineCarriesSecret(line); }
};

class CommandFileReader : public CommandFileRunner {
public:
    void RunFile(const std::string& path) override { RunCommandFile(path); }
};

class VariablesByName : public VariableReader {
public:
    bool Read(const std::string& name, std::string* value) const override { return ReadConsoleVariable(name, value); }
};

}  // namespace

CommandRunner& InterpreterCommands() {
    static Interpreter interpreter;
    return interpreter;
}

CommandFileRunner& CommandFiles() {
    static CommandFileReader files;
    return files;
}

const VariableReader& ConsoleVariables() {
    static const VariablesByName variables;
    return variables;
}
