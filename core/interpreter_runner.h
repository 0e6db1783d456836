// The interpreter as the CommandRunner that start-up hands to whatever runs command lines.
#pragma once

class CommandRunner;

// Runs lines through ExecuteCommand. Program-wide; lives as long as the program.
CommandRunner& InterpreterRunner();
