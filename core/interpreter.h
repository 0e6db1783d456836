// The command language: one entry point that splits a line, runs the command, expands
// aliases and hands sc_ and sv_ names to the console variables. The commands themselves are
// declared by the subsystems that carry them out (base/commands.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/commands.h"

// Runs one command line, which ends at its first NUL. result (optional) is set to "0"
// first; reading a console variable sets it to the value. With echo the line itself is
// logged first.
void ExecuteCommand(const std::string& line, std::string* result, bool echo);

// The tables of every subsystem, in the order names are looked up.
std::vector<CommandTable> DeclaredCommandTables();
// The declaration of the command of exactly that name among the tables in use, or null.
const CommandSpec* FindCommand(std::string_view name);
// Tests: ExecuteCommand dispatches to these tables from now on; none: the declared ones again.
void UseCommandTables(std::vector<CommandTable> tables);

// The alias table (program-wide, empty at start).
void SetAlias(const std::string& name, const std::string& replacement);
std::string LookupCommandAlias(const std::string& name);
void ClearCommandAliases();

// How a logged line shows a command line. A line that, with its aliases expanded, reads or
// sets a secret variable shows its name and eight asterisks ("sv_proxypassword ********",
// "pw ********"); an alias or menu definition whose command would set one shows the name it
// defines and the asterisks ("alias pw ********").
std::string MaskedCommandLine(const std::string& line);
// True when the line, its aliases expanded, gives a secret variable a value or defines a
// command that would. Such lines are kept out of the console history.
bool CommandLineCarriesSecret(const std::string& line);

// Bounds on nesting: command files calling each other, and alias expansions per line.
constexpr int kMaxCallDepth = 16;
// Command files that one command file may run in all, itself and those it calls at any
// depth: a file that calls itself twice would otherwise run 2^16 times.
constexpr int kMaxCalledFiles = 64;
constexpr int kMaxAliasExpansions = 32;
// Command aliases defined at most: what other programs define cannot grow without bound. A
// new name beyond them is refused, told once until there is room again.
constexpr size_t kMaxCommandAliases = 4096;
