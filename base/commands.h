// How a subsystem declares the commands of the command language that it carries out: a
// table of CommandSpec beside its code, exposed by a function returning a span. The
// interpreter collects the tables, splits each line, expands aliases and calls the handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

// The tokens of one command line as a handler sees them: token 0 is the command's name,
// 1..Count()-1 its arguments. An argument the line does not give, or one beyond those the
// command declares, reads as the empty text.
class CommandArgs {
public:
    // Tokens a command line is split into at most; later ones are dropped.
    static constexpr int kMaxTokens = 10;

    CommandArgs(const std::string* tokens, int count) : tokens_(tokens), count_(count) {}

    const std::string& operator[](int i) const { return i >= 0 && i < count_ ? tokens_[i] : Empty(); }
    const std::string& Name() const { return (*this)[0]; }
    // Tokens passed, the name included.
    int Count() const { return count_; }

private:
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    const std::string* tokens_;
    int count_;
};

using CommandHandler = void (*)(const CommandArgs& args);

enum CommandFlags : unsigned {
    kCommandPlain = 0,
    // Argument 2 is a command line that runs later (an alias's replacement).
    kDefinesCommandLine = 1,
    // Argument 2 is command lines separated by ';' that run later (a menu entry's).
    kDefinesCommandLines = 2,
};

struct CommandSpec {
    std::string_view name;
    CommandHandler handler;
    // Arguments after the name that the handler reads, 0..9. A command never refuses a
    // line for its arguments: those the line leaves out read as empty, those beyond
    // maxArgs are not passed (what the handler does with empty ones is its own).
    int maxArgs;
    // The arguments as a reader of the console would write them.
    std::string_view usage;
    unsigned flags = kCommandPlain;
};

using CommandTable = std::span<const CommandSpec>;
