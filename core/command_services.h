// The command language as the subsystems reach it: the interpreter behind CommandRunner, the
// command files behind CommandFileRunner and the console variables behind VariableReader.
// Start-up hands these to the subsystems.
#pragma once

class CommandFileRunner;
class CommandRunner;
class VariableReader;

CommandRunner& InterpreterCommands();
CommandFileRunner& CommandFiles();
const VariableReader& ConsoleVariables();
