// The declared command tables and the interpreter's dispatch to them: which handler a line
// reaches and which arguments it sees, through aliases and past the token limit.
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "console/console_input.h"
#include "core/console_variables.h"
#include "core/interpreter.h"

namespace {

// What a recording handler saw: its name and every argument it could read.
struct Call {
    std::string command;
    int count;
    std::vector<std::string> args;  // args[1]..args[9], as the handler reads them
    bool operator==(const Call&) const = default;
};
std::vector<Call> calls;

template <const char* kName>
void Record(const CommandArgs& args) {
    Call call{kName, args.Count(), {}};
    for (int i = 1; i < CommandArgs::kMaxTokens; ++i) call.args.push_back(args[i]);
    calls.push_back(call);
}

constexpr char kOne[] = "one";
constexpr char kThree[] = "three";
constexpr char kAll[] = "all";
constexpr char kNone[] = "none";

constexpr CommandSpec kFirstTable[] = {
    {"one", Record<kOne>, 1, "A"},
    {"three", Record<kThree>, 3, "A B C"},
};
constexpr CommandSpec kSecondTable[] = {
    {"all", Record<kAll>, 9, "A..."},
    {"none", Record<kNone>, 0, ""},
};

std::vector<std::string> Args(std::vector<std::string> given) {
    given.resize(CommandArgs::kMaxTokens - 1);
    return given;
}

class CommandTableTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        calls.clear();
    }
    void TearDown() override {
        UseCommandTables({});
        ClearCommandAliases();
        AppFixture::TearDown();
    }
};

}  // namespace

TEST_F(CommandTableTest, LinesReachTheirHandlerWithTheDeclaredArguments) {
    UseCommandTables({kFirstTable, kSecondTable});
    SetAlias("o", "one x");
    SetAlias("t", "three 'a b'");
    SetAlias("chain", "t");
    SetAlias("three", "none");  // a command wins over an alias of its name
    SetAlias("loop", "loop");
    struct Case {
        const char* line;
        std::vector<Call> calls;
    } cases[] = {
        {"one", {{"one", 1, Args({})}}},
        {"one a", {{"one", 2, Args({"a"})}}},
        {"one a b c", {{"one", 2, Args({"a"})}}},  // beyond the declaration: not passed
        {"three a", {{"three", 2, Args({"a"})}}},  // left out: empty
        {"three 'a b' \"c\" d e", {{"three", 4, Args({"a b", "c", "d"})}}},
        {"none a", {{"none", 1, Args({})}}},
        {"all 1 2 3 4 5 6 7 8 9 10 11", {{"all", 10, Args({"1", "2", "3", "4", "5", "6", "7", "8", "9"})}}},
        {"o", {{"one", 2, Args({"x"})}}},
        {"o y", {{"one", 2, Args({"x"})}}},
        {"t c d", {{"three", 4, Args({"a b", "c", "d"})}}},
        {"chain c", {{"three", 3, Args({"a b", "c"})}}},
        {"three", {{"three", 1, Args({})}}},
        {"One", {}},
        {"on", {}},
        {"onex", {}},
        {"nothing a b", {}},
        {"", {}},
        {"loop", {}},
        {"say hello", {}},  // the subsystems' tables are not in use
    };
    for (const Case& c : cases) {
        calls.clear();
        ExecuteCommand(c.line, nullptr, false);
        EXPECT_EQ(calls, c.calls) << c.line;
    }
    UseCommandTables({});
    EXPECT_EQ(FindCommand("one"), nullptr);
    ASSERT_NE(FindCommand("say"), nullptr);
    EXPECT_EQ(FindCommand("say")->name, "say");
}

TEST_F(CommandTableTest, DeclaredCommandsAreDistinctWellFormedNames) {
    std::set<std::string_view> names;
    for (const CommandTable& table : DeclaredCommandTables()) {
        for (const CommandSpec& command : table) {
            EXPECT_TRUE(names.insert(command.name).second) << "declared twice: " << command.name;
            EXPECT_FALSE(command.name.empty());
            for (char c : command.name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c))) << command.name;
            EXPECT_NE(command.handler, nullptr) << command.name;
            EXPECT_GE(command.maxArgs, 0) << command.name;
            EXPECT_LT(command.maxArgs, CommandArgs::kMaxTokens) << command.name;
            EXPECT_EQ(FindCommand(command.name), &command) << command.name;
        }
    }
    EXPECT_EQ(names.size(), 38u);
    // Variables are no commands: the interpreter hands their names on itself.
    for (std::string_view name : names) EXPECT_NE(name.substr(0, 3), "sv_");
    for (std::string_view name : names) EXPECT_NE(name.substr(0, 3), "sc_");
}

TEST_F(CommandTableTest, EveryCompletionNamesADeclaredCommandOrVariable) {
    // "man" has always been offered, and names nothing: typing it does nothing.
    const std::set<std::string> undeclared = {"man"};
    for (const char* completion : ConsoleCompletions()) {
        const std::string text = completion;
        const std::string name = text.substr(0, text.find(' '));
        std::string value;
        const bool declared = FindCommand(name) || FindConsoleVariable(name) || ReadConsoleVariable(name, &value);
        EXPECT_NE(declared, undeclared.count(name) != 0) << completion;
    }
}
