// The command language as the subsystems reach it: the interpreter behind CommandRunner and
// the command files behind CommandFileRunner. Start-up hands these to the subsystems.
#pragma once

class CommandFileRunner;
class CommandRunner;

CommandRunner& InterpreterCommands();
CommandFileRunner& CommandFiles();
