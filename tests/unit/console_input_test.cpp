/*
 * Drives the console input window with simulated key and hot-key messages and checks its edit
 * text, the command log, the history and window visibility. Text is placed straight into the edit
 * control without key messages, so completion and browsing state carries over between steps. The
 * tests therefore press an ordinary key wherever a fresh start is needed. Commands run through the
 * same window, so the log shows both the echoed line and its reply.
 */
#include "app_fixture.h"
#include "base/lists.h"

using Lines = std::vector<std::string>;

class ConsoleInputTest : public AppFixture {
protected:
    platform::WindowHandle Input() { return ConsoleInputForm()->Window(); }
    // Returns the window's result for the key message: 0 for the Tab and Up presses checked here,
    // nonzero where the key is passed on.
    intptr_t Key(uint32_t key, intptr_t modifiers = 0) {
        return display_->Send(Input(), platform::kWmKeyDown, key, modifiers);
    }
    std::string Text() { return display_->EditText(Input()); }
    void Type(const std::string& text) { display_->SetEditText(Input(), text); }
    void Enter(const std::string& text) {
        Type(text);
        Key(platform::kVkReturn);
    }
    // Collects the text after each Tab press. To see the cycle close, count must be one more than
    // the number of matches, since the typed text comes back after the last one.
    Lines Tabs(const std::string& typed, int count) {
        Type(typed);
        Lines shown;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(Key(platform::kVkTab), 0);
            shown.push_back(Text());
        }
        return shown;
    }
};

TEST_F(ConsoleInputTest, TabCyclesCompletionsInListOrder) {
    // 28 completions start with "s", so the 29th Tab restores it. The order is the list's own, not
    // alphabetical: the sv_ names precede the sc_ names.
    Lines s = Tabs("s", 29);
    Lines expected = {"say ", "sayhttp ", "saynext", "sendsstp ", "setguiattribute console ",
                      "setguiattribute scriptor ", "setguiattribute texture ", "settexture ", "sl ", "system ",
                      "sv_masterurl", "sv_proxyhost", "sv_proxyport", "sv_proxyusername", "sv_proxypassword",
                      "sv_saypointer", "sv_scriptorautohidetime", "sv_sstpsender", "sv_sstpserverport",
                      "sv_sstpserverquiet", "sv_texturename", "sv_textureauthor", "sv_autosayinterval",
                      "sc_version", "sc_lastmasterleaddata_id", "sc_lastmasterleaddata_author",
                      "sc_lastmasterleaddata_script", "sc_currenttexturealias", "s"};
    EXPECT_EQ(s, expected);
    EXPECT_EQ(Tabs("sv_s", 6), (Lines{"sv_saypointer", "sv_scriptorautohidetime", "sv_sstpsender",
                                      "sv_sstpserverport", "sv_sstpserverquiet", "sv_s"}));
    // A key that is not a browsing key ends completing: the next Tab starts over.
    Type("q");
    Key('Q');
    EXPECT_EQ(Tabs("q", 2), (Lines{"quit", "q"}));
}

TEST_F(ConsoleInputTest, EnterRunsEchoesAndKeepsTheNewest32) {
    Enter("sv_proxyport 5");
    EXPECT_EQ(log_, (Lines{"sv_proxyport 5", " -> sv_proxyport set '5'"}));
    EXPECT_EQ(Text(), "");
    Enter("");
    EXPECT_EQ(ConsoleHistory().GetString(0), "");
    // Index 0 is the newest entry. Of "sl 0" to "sl 39" the last 32 remain, so index 31 holds "sl
    // 8".
    for (int i = 0; i < 40; ++i) Enter("sl " + std::to_string(i));
    EXPECT_EQ(ConsoleHistory().Count(), 32);
    EXPECT_EQ(ConsoleHistory().GetString(0), "sl 39");
    EXPECT_EQ(ConsoleHistory().GetString(31), "sl 8");
    // The password line stays out of the history, leaving "sl 39" the newest entry.
    Enter("sv_proxypassword x");
    EXPECT_EQ(ConsoleHistory().GetString(0), "sl 39");
}

TEST_F(ConsoleInputTest, UpAndDownBrowseWithPrefix) {
    for (const char* line : {"say one", "sl", "say two", "pause"}) Enter(line);
    log_.clear();
    // Empty line: every entry, one past the oldest is empty, Down walks back.
    EXPECT_EQ(Key(platform::kVkUp), 0);
    EXPECT_EQ(Text(), "pause");
    Key(platform::kVkUp);
    EXPECT_EQ(Text(), "say two");
    Key(platform::kVkUp);
    Key(platform::kVkUp);
    EXPECT_EQ(Text(), "say one");
    Key(platform::kVkUp);
    EXPECT_EQ(Text(), "");
    Key(platform::kVkDown);
    EXPECT_EQ(Text(), "say one");
    // From the oldest entry, three presses pass "sl", "say two" and "pause"; the fourth steps past
    // the newest to the empty line.
    for (int i = 0; i < 4; ++i) Key(platform::kVkDown);
    EXPECT_EQ(Text(), "");
    // A prefix: only matching entries; the line stays on the last match.
    Key('A');
    // The prefix skips "pause" and "sl". Going Down past the newest match brings back the typed
    // "say".
    Type("say");
    Key(platform::kVkUp);
    EXPECT_EQ(Text(), "say two");
    Key(platform::kVkUp);
    EXPECT_EQ(Text(), "say one");
    Key(platform::kVkUp);
    EXPECT_EQ(Text(), "say one");
    Key(platform::kVkDown);
    EXPECT_EQ(Text(), "say two");
    Key(platform::kVkDown);
    EXPECT_EQ(Text(), "say");
    // No match at all keeps the typed text; Down without browsing changes nothing.
    Key('X');
    Type("zzz");
    Key(platform::kVkUp);
    EXPECT_EQ(Text(), "zzz");
    Key('X');
    Type("typed");
    Key(platform::kVkDown);
    EXPECT_EQ(Text(), "typed");
    EXPECT_TRUE(log_.empty());
}

TEST_F(ConsoleInputTest, CtrlDRunsExitAndPassesTheKeyOn) {
    EXPECT_NE(Key('D', platform::kKeyModControl), 0);
    EXPECT_EQ(log_, (Lines{"exit"}));
    log_.clear();
    // Without Ctrl the same key runs nothing and is still passed on.
    EXPECT_NE(Key('D'), 0);
    EXPECT_TRUE(log_.empty());
}

TEST_F(ConsoleInputTest, HotKeysToggleTheConsole) {
    Form* output = ConsoleOutputForm();
    display_->SetForeground(Input());
    display_->Send(Input(), platform::kWmHotKey, 0, 0);
    EXPECT_FALSE(output->IsVisible());
    EXPECT_FALSE(ConsoleInputForm()->IsVisible());
    // Hot key 0 hid both windows; 1 shows them again and leaves the input window in the
    // foreground.
    display_->Send(Input(), platform::kWmHotKey, 1, 0);
    EXPECT_TRUE(output->IsVisible());
    EXPECT_TRUE(ConsoleInputForm()->IsVisible());
    EXPECT_EQ(display_->ForegroundWindow(), Input());
    Run("hide");
    EXPECT_FALSE(output->IsVisible());
    // The command toggles: a second "hide" brings the output window back.
    Run("hide");
    EXPECT_TRUE(output->IsVisible());
}
