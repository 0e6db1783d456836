#include "core/interpreter.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "animation/animation_commands.h"
#include "base/lists.h"
#include "base/text.h"
#include "console/console_commands.h"
#include "console/console_log.h"
#include "core/command_file.h"
#include "core/console_variables.h"
#include "core/core_commands.h"
#include "core/ticks.h"
#include "display/display_commands.h"
#include "net/net_commands.h"
#include "speech/speech_commands.h"

namespace {

constexpr int kMaxTokens = CommandArgs::kMaxTokens;

std::map<std::string, std::string> aliases;

// One split command line: token 0 is the command's name, args[1]..args[9] its arguments
// (empty when the line has fewer).
struct Args {
    std::string tokens[kMaxTokens];
    int count = 0;  // tokens, at most 10
    const std::string& Name() const { return tokens[0]; }
    const std::string& operator[](int i) const { return tokens[i]; }
};

Args Split(const std::string& line) {
    TextList tokens;
    Args args;
    int total = SplitTokens(tokens, line, ' ', true);
    args.count = total < kMaxTokens ? total : kMaxTokens;
    for (int i = 0; i < args.count; ++i) tokens.GetString(args.tokens[i], i);
    return args;
}

// Every subsystem's table, unless a test gave its own.
std::vector<CommandTable>& Tables() {
    static std::vector<CommandTable> tables = DeclaredCommandTables();
    return tables;
}

// The line that an alias expands to: its replacement followed by the arguments.
std::string ExpandAlias(const std::string& replacement, const Args& args) {
    std::string expanded = replacement;
    for (int i = 1; i < args.count; ++i) expanded += " " + args[i];
    return expanded;
}

// The tokens of the line that runs in the end, aliases expanded as ExecuteCommand does.
Args Expand(const std::string& line) {
    Args args = Split(line);
    for (int expansions = 0; expansions < kMaxAliasExpansions && !FindCommand(args.Name()); ++expansions) {
        std::string replacement = LookupCommandAlias(args.Name());
        if (replacement.empty()) break;
        args = Split(ExpandAlias(replacement, args));
    }
    return args;
}

// True when a line, once expanded, gives a secret variable a value, or defines an alias or
// menu entry whose command would. `depth` bounds definitions nested in definitions.
bool CarriesSecret(const Args& args, int depth) {
    if (IsSecretVariable(args.Name())) return args.count > 1;
    if (depth == 0) return false;
    const CommandSpec* declared = FindCommand(args.Name());
    if (!declared) return false;
    if (declared->flags & kDefinesCommandLine) return CarriesSecret(Expand(args[2]), depth - 1);
    if (declared->flags & kDefinesCommandLines) {
        TextList commands;
        SplitTokens(commands, args[2], ';', true);
        for (int32_t i = 0; i < commands.Count(); ++i) {
            std::string command = commands.GetString(i);
            TrimSpaces(command);  // as the menu runs it
            if (CarriesSecret(Expand(command), depth - 1)) return true;
        }
    }
    return false;
}

constexpr int kNestedDefinitions = 4;

std::string EndAtNul(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::vector<CommandTable> DeclaredCommandTables() {
    return {CoreCommandTable(), ConsoleCommandTable(), DisplayCommandTable(), AnimationCommandTable(), NetCommandTable(),
            SpeechCommandTable()};
}

const CommandSpec* FindCommand(std::string_view name) {
    for (const CommandTable& table : Tables()) {
        for (const CommandSpec& command : table) {
            if (name == command.name) return &command;
        }
    }
    return nullptr;
}

void UseCommandTables(std::vector<CommandTable> tables) {
    Tables() = tables.empty() ? DeclaredCommandTables() : std::move(tables);
}

std::string MaskedCommandLine(const std::string& text) {
    const std::string line = EndAtNul(text);
    Args typed = Split(line);
    Args expanded = Expand(line);
    if (IsSecretVariable(expanded.Name())) return typed.Name() + " " + kMaskedValue;
    if (CarriesSecret(expanded, kNestedDefinitions)) {
        // A definition: the name it defines stays readable.
        return typed.Name() + (typed.count > 1 ? " " + typed[1] : std::string()) + " " + kMaskedValue;
    }
    return line;
}

bool CommandLineCarriesSecret(const std::string& line) {
    return CarriesSecret(Expand(EndAtNul(line)), kNestedDefinitions);
}

void SetAlias(const std::string& name, const std::string& replacement) {
    static bool toldFull = false;
    if (replacement.empty()) {
        aliases.erase(name);
    } else if (aliases.size() < kMaxCommandAliases || aliases.count(name) != 0) {
        aliases[name] = replacement;
    } else {
        if (!toldFull)
            LogLine(" -> Alias '" + name + "' not defined: there are " + std::to_string(kMaxCommandAliases) +
                    " aliases already.");
        toldFull = true;
        return;
    }
    if (aliases.size() < kMaxCommandAliases) toldFull = false;
}

std::string LookupCommandAlias(const std::string& name) {
    auto found = aliases.find(name);
    return found == aliases.end() ? std::string() : found->second;
}

void ClearCommandAliases() { aliases.clear(); }

void ExecuteCommand(const std::string& text, std::string* result, bool echo) {
    NoteActivity();
    if (result) *result = "0";
    const std::string line = EndAtNul(text);  // a command line ends at its first NUL
    if (echo) LogLine(MaskedCommandLine(line));
    Args args = Split(line);
    for (int expansions = 0;; ++expansions) {
        if (const CommandSpec* command = FindCommand(args.Name())) {
            // The one place arguments meet their declaration: those beyond it are not passed.
            command->handler(CommandArgs(args.tokens, std::min(args.count, command->maxArgs + 1)));
            break;
        }
        std::string replacement = LookupCommandAlias(args.Name());
        if (replacement.empty()) break;
        if (expansions == kMaxAliasExpansions) {
            LogLine(" -> Alias '" + args.Name() + "' expanded " + std::to_string(kMaxAliasExpansions) +
                    " times; the line is dropped.");
            return;
        }
        std::string expanded = ExpandAlias(replacement, args);
        LogLine(MaskedCommandLine(expanded));
        args = Split(expanded);
    }
    const std::string& name = args.Name();
    if (name.compare(0, 3, "sc_") == 0 || name.compare(0, 3, "sv_") == 0) {
        AccessConsoleVariable(name, args.count, args[1], args[2], result);
    }
}
