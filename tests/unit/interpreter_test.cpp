/*
 * Drives the console command interpreter with whole lines and checks three things: the text it
 * logs, the result string it hands back, and the state it changes. Run echoes the line and returns
 * what was logged after that echo, so the lists expected from it hold replies, alias expansions
 * and the echoes of lines read from called files. ExecuteCommand is called directly where a test
 * needs the result string or wants the echo off. State carries over from one line to the next
 * within a test, so the order of the calls matters.
 */
#include <algorithm>
#include <fstream>
#include <functional>

#include "app_fixture.h"
#include "core/program_state.h"
#include "core/ticks.h"
#include "net/remote_scripts.h"
#include "core/interpreter.h"
#include "display/form_manager.h"

using Lines = std::vector<std::string>;

class InterpreterTest : public AppFixture {};

TEST_F(InterpreterTest, ResultIsZeroUnlessAVariableIsRead) {
    // The rows run in order and share state: the third reads back the 1234 that the second stored.
    // Setting a variable answers 0 and reading it answers its value. An unknown sc_ name answers
    // with an empty text, an unknown sv_ name with 0.
    struct Case {
        const char* line;
        const char* result;
    } cases[] = {
        {"sv_sstpserverport", "9801"},
        {"sv_sstpserverport 1234", "0"},
        {"sv_sstpserverport", "1234"},
        {"sv_proxyhost", ""},
        {"sc_version", "8"},
        {"sc_version 5", "8"},
        {"sc_nothing", ""},
        {"sv_proxypassword hunter2", "0"},
        {"sv_proxypassword", "********"},  // a secret is answered as the console shows it
        {"sv_nothing", "0"},
        {"", "0"},
        {" say x", "0"},
        {"pause", "0"},
        {"nosuchcommand", "0"},
    };
    for (const Case& c : cases) {
        // Preset for every row, so a line that leaves the result unwritten, such as the empty one,
        // fails instead of passing on an old value.
        std::string result = "garbage";
        ExecuteCommand(c.line, &result, false);
        EXPECT_EQ(result, c.result) << c.line;
    }
}

TEST_F(InterpreterTest, EchoOnlyWhenAskedAndPasswordMasked) {
    ExecuteCommand("sv_proxyhost h", nullptr, false);
    // With echo off the command line itself is not logged, but its reply still is.
    EXPECT_EQ(log_, (Lines{" -> sv_proxyhost set 'h'"}));
    EXPECT_EQ(Run("sv_proxypassword secret"), (Lines{" -> sv_proxypassword set '********'"}));
    // The front of the log is the echo that Run leaves out of its return value; it has to be
    // masked as well as the reply.
    EXPECT_EQ(log_.front(), "sv_proxypassword ********");
    EXPECT_EQ(CVar(Sv::ProxyPassword), "secret");
    // Masking goes by the whole command name after quotes are removed: a longer name is left
    // alone, a quoted one is still caught.
    EXPECT_EQ(MaskedCommandLine("sv_proxypasswordx y"), "sv_proxypasswordx y");
    EXPECT_EQ(MaskedCommandLine("'sv_proxypassword' y"), "sv_proxypassword ********");
}

TEST_F(InterpreterTest, ALoggedLineShowsControlBytesAsQuestionMarksInTheWindowAndTheFile) {
    // A line feed, terminal escapes, DEL and CR; TAB and code page 932 (trail bytes 0x5C) stay.
    LogLine("a\nb\x1b]2;t\x07\x1b[31m\x7f\r\tc \x95\x5C\x94\x5C");
    const std::string shown = "a?b?]2;t??[31m??\tc \x95\x5C\x94\x5C";
    EXPECT_EQ(ConsoleOutputForm()->Line(kFormLines - 1), shown);
    EXPECT_EQ(log_.back(), shown);
    const std::string file = test_support::ReadBytes(Path("log/Console.txt"));
    // The logged line is the last thing in the file, so the tail to compare is the text plus two
    // bytes for CR and LF. A file shorter than that makes the offset wrap and substr throw, which
    // also fails the test.
    EXPECT_EQ(file.substr(file.size() - shown.size() - 2), shown + "\r\n");
}

TEST_F(InterpreterTest, NamesAreCaseSensitiveAndWhole) {
    for (const char* line : {"Pause", "PAUSE", "pauses", "paus", "SV_PROXYHOST", "Sv_proxyhost x"}) {
        // An unknown name gets no reply at all, hence the empty list; the check of paused below
        // shows that no near match ran either.
        EXPECT_EQ(Run(line), Lines{}) << line;
    }
    EXPECT_FALSE(paused);
    EXPECT_EQ(Run("pause"), (Lines{" -> paused."}));
    EXPECT_TRUE(paused);
    EXPECT_EQ(Run("resume"), (Lines{" -> resumed."}));
    EXPECT_FALSE(paused);
}

TEST_F(InterpreterTest, AliasesExpandWithTheirArgumentsAndEnd) {
    Run("alias s say");
    // The quotes group words only while the line is parsed; the arguments are joined again with
    // single spaces.
    EXPECT_EQ(Run("s 'hello world' again"), (Lines{"say hello world again"}));
    log_.clear();
    ExecuteCommand("s x", nullptr, false);  // the expansion is logged even without echo
    EXPECT_EQ(log_, (Lines{"say x"}));
    Run("alias port sv_sstpserverport");
    std::string result;
    ExecuteCommand("port", &result, false);
    EXPECT_EQ(result, "9801");
    Run("alias s ''");
    EXPECT_EQ(Run("s x"), Lines{});

    Run("alias a b");
    Run("alias b a");
    Lines out = Run("a");
    // Each expansion logs one line, so 32 expansions and the final message make 33. The names
    // alternate b, a, b and so on; after an even number the line is back at a, which is why the
    // message names a. It spells out 32, so a change of kMaxAliasExpansions must be made there
    // too.
    ASSERT_EQ(out.size(), static_cast<size_t>(kMaxAliasExpansions) + 1);
    EXPECT_EQ(out[0], "b");
    EXPECT_EQ(out[1], "a");
    EXPECT_EQ(out.back(), " -> Alias 'a' expanded 32 times; the line is dropped.");

    Run("alias pw sv_proxypassword");
    // The expanded line goes through the same masking as a typed one, so an alias cannot bring the
    // password into the log.
    EXPECT_EQ(Run("pw hidden"), (Lines{"sv_proxypassword ********", " -> sv_proxypassword set '********'"}));
}

TEST_F(InterpreterTest, CommandsWinOverAliasesOfTheSameName) {
    Run("alias pause resume");
    // Had the alias won, the reply would be the one for resume.
    EXPECT_EQ(Run("pause"), (Lines{" -> paused."}));
    Run("resume");
}

TEST_F(InterpreterTest, TimeLeftAndSl) {
    Lines out = Run("timeleft");
    ASSERT_EQ(out.size(), 2u);
    // The value depends on the clock, so only the start of the line is compared; rfind with
    // position 0 matches at the beginning or not at all.
    EXPECT_EQ(out[0].rfind(" -> sv_timeleft_saynext is '", 0), 0u);
    EXPECT_EQ(out[1].rfind(" -> sv_timeleft_reload is '", 0), 0u);
    EXPECT_EQ(Run("timeleft x"), (Lines{" -> This function is not available now."}));
    Lines sl = Run("sl");
    ASSERT_EQ(sl.size(), 1u);
    EXPECT_EQ(sl[0], std::string(" -> |\x83\xD6\x81\x4B\x81\x6A"));
    // Five ASCII bytes and three two-byte characters make 11.
    EXPECT_EQ(sl[0].size(), 11u);
}

TEST_F(InterpreterTest, TimeLeftSignsAndSplitsTheDifference) {
    saynextDeadline = 0;  // long past: negative numbers, truncated toward zero
    reloadDeadline = 0;
    Lines out = Run("timeleft");
    ASSERT_EQ(out.size(), 2u);
    // Only the sign is checked, since the size of the number depends on the current tick.
    EXPECT_NE(out[0].find("is '-"), std::string::npos) << out[0];
}

TEST_F(InterpreterTest, SystemReportsMissingPrograms) {
    EXPECT_EQ(Run("system nothere"), (Lines{" -> Command not found."}));
    EXPECT_EQ(Run("system"), (Lines{" -> Command not found."}));
}

TEST_F(InterpreterTest, CallRunsAFileRelativeToTheProgramDirectory) {
    std::filesystem::create_directories(dir_ / "sub");
    // Binary mode keeps the CR LF pairs as written on every platform. The blank line in the middle
    // must produce neither an echo nor a reply.
    std::ofstream(Path("sub/cmds.txt"), std::ios::binary) << "sv_proxyport 1\r\n\r\nsv_proxyport\r\n";
    EXPECT_EQ(Run("call sub\\cmds.txt"),
              (Lines{"sv_proxyport 1", " -> sv_proxyport set '1'", "sv_proxyport", " -> sv_proxyport is '1'"}));
    EXPECT_EQ(Run("call sub/none.txt"), Lines{});
}

// A file that calls itself twice (found by the command file fuzzer) ran 2^16 times before it
// met the depth bound; one command file now runs at most kMaxCalledFiles files in all, and
// the next command file has the whole allowance again.
TEST_F(InterpreterTest, FilesThatCallThemselvesTwiceRunABoundedNumberOfTimes) {
    std::filesystem::copy_file(std::string(TAVIK_TEST_DATA) + "/commands/calls_itself_twice.txt",
                               Path("calls_itself_twice.txt"));
    for (int round = 0; round < 2; ++round) {
        const Lines out = Run("call calls_itself_twice.txt");
        const auto calls = std::count(out.begin(), out.end(), "call calls_itself_twice.txt");
        // With a limit of 64 that is 128 lines. The echo of the outer call is not among them,
        // because Run leaves it out.
        EXPECT_EQ(calls, 2 * kMaxCalledFiles) << "each run of the file echoes its two lines";
        const std::string refused =
            " -> Command file '" + Path("calls_itself_twice.txt") + "' not run: one command file called 64 files already.";
        EXPECT_NE(std::find(out.begin(), out.end(), refused), out.end());
    }
}

// A command file that registers one menu entry (found by the local command fuzzer, whose
// inputs each added one): run over and over, the menu stops at kMaxGuiMenuItems entries and
// every refused entry says so; after unregisterguimenu there is room again.
TEST_F(InterpreterTest, RegisteredMenuEntriesStopAtTheirLimit) {
    std::filesystem::copy_file(std::string(TAVIK_TEST_DATA) + "/commands/registers_a_menu_entry.txt",
                               Path("registers_a_menu_entry.txt"));
    const std::string refused = " -> Menu entry 'yy' not added: the menu has " +
                                std::to_string(FormManager::kMaxGuiMenuItems) + " entries already.";
    // Goes two rounds past the limit: the round equal to the limit must still add its entry, and
    // both later ones must be refused with one line each.
    for (size_t round = 1; round <= FormManager::kMaxGuiMenuItems + 2; ++round) {
        const Lines out = Run("call registers_a_menu_entry.txt");
        EXPECT_EQ(std::count(out.begin(), out.end(), refused), round > FormManager::kMaxGuiMenuItems ? 1 : 0) << round;
        EXPECT_EQ(formManager->GuiMenuItems().size(), std::min(round, FormManager::kMaxGuiMenuItems));
    }
    Run("unregisterguimenu");
    Run("call registers_a_menu_entry.txt");
    EXPECT_EQ(formManager->GuiMenuItems().size(), 1u);
}

TEST_F(InterpreterTest, NamesDefinedFromOutsideStopAtTheirBounds) {
    struct Case {
        std::string command;  // the name's number follows it
        std::string rest;
        size_t limit;
        std::string refusal;  // how the refusal line begins
        std::function<bool(const std::string&)> defined;
    };
    // The number goes between command and rest, so number 7 gives "alias a7 sl" or
    // "registerguioffset 0 7 1 2"; the offset is then looked up under the key "07y", where the
    // second value, 2, is expected.
    const std::vector<Case> cases = {
        {"alias a", " sl", kMaxCommandAliases, " -> Alias 'a",
         [](const std::string& n) { return LookupCommandAlias("a" + n) == "sl"; }},
        {"registertexturealias 0 1 t", " 5", FormManager::kMaxTextureAliases, " -> Texture alias 't",
         [](const std::string& n) { return formManager->LookupAlias(0, 1, "t" + n) == 5; }},
        {"registerguioffset 0 ", " 1 2", FormManager::kMaxGuiOffsets, " -> Offset of '0 ",
         [](const std::string& n) { return formManager->Offset("0" + n + "y") == 2; }},
    };
    for (const Case& c : cases) {
        size_t refusals = 0;
        // Numbers 0 to limit - 1 fill the map and the next three are refused. This counts on the
        // map being empty at the start.
        for (size_t i = 0; i < c.limit + 3; ++i) {
            for (const std::string& line : Run(c.command + std::to_string(i) + c.rest))
                refusals += line.rfind(c.refusal, 0) == 0;
        }
        EXPECT_EQ(refusals, 1u) << c.command;  // told once, not for each refusal
        EXPECT_TRUE(c.defined(std::to_string(c.limit - 1))) << c.command;
        EXPECT_FALSE(c.defined(std::to_string(c.limit))) << c.command;
        // A name already defined may still change when the map is full.
        const Lines again = Run(c.command + "0" + c.rest);
        EXPECT_EQ(std::count_if(again.begin(), again.end(), [&](const std::string& l) { return l.rfind(c.refusal, 0) == 0; }),
                  0) << c.command;
    }
}

TEST_F(InterpreterTest, SetGuiAttributeColoursAndAlpha) {
    Run("setguiattribute console backcolor 1 2 259");
    // Each part is cut to its low byte, so 259 becomes 3. The first part is the lowest byte of the
    // colour: 1 + 512 + 196608 = 197121. Both console windows take the same value.
    EXPECT_EQ(ConsoleOutputForm()->BackColor(), 1u + 256u * 2 + 65536u * 3);
    EXPECT_EQ(ConsoleInputForm()->BackColor(), 1u + 256u * 2 + 65536u * 3);
    std::string result;
    ExecuteCommand("sc_gui_consolebackcolor", &result, false);
    EXPECT_EQ(result, std::to_string(1 + 256 * 2 + 65536 * 3));
    Run("setguiattribute console alpha 128");
    ExecuteCommand("sc_gui_consolealpha", &result, false);
    EXPECT_EQ(result, "128");
    EXPECT_EQ(ConsoleInputForm()->Alpha(), 128);
    Run("setguiattribute console fontcolor 0 0 255");
    // The third part lands in the highest of the three bytes, so 0 0 255 reads as 0xFF0000.
    EXPECT_EQ(ConsoleOutputForm()->FontColor(), 0xFF0000u);
    Run("setguiattribute emotion alpha 10");  // no such target: nothing changes
    ExecuteCommand("sc_gui_texturealpha", &result, false);
    EXPECT_EQ(result, "255");
}
