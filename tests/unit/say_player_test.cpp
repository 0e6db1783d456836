// The say player against a recorder of the form calls it makes.
#include "display/say_player.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Indexed by the kind number the player passes: 0 is the character's texture form, 1 its balloon,
// 2 its emotion. "s1" is thus the balloon of character 1.
const char kKindLetter[3] = {'t', 's', 'e'};

std::string FormName(int kind, int character) { return std::string(1, kKindLetter[kind]) + std::to_string(character); }

// Records every call as one short line; keeps the little state the player reads back.
class Recorder : public SayTargets {
public:
    void DrawBalloonChar(int c, const std::string& s) override { Add("draw" + std::to_string(c) + " " + s); }
    void NewLine(int c) override { Add("newline" + std::to_string(c)); }
    void ClearText(int c) override { Add("clear" + std::to_string(c)); }
    void Repaint(int c) override { Add("repaint" + std::to_string(c)); }
    void Hide(int c) override { Add("hide" + std::to_string(c)); }
    void ShowNoActivate(int kind, int c) override { Add("show " + FormName(kind, c)); }
    void SetTexture(int kind, int c, int id) override {
        // Kept because the player asks for it again through CurrentTexture when it places an
        // emotion.
        current[kind][c] = id;
        Add("texture " + FormName(kind, c) + " " + std::to_string(id));
    }
    void SetCurrentAlias(int kind, int c, const std::string& alias) override {
        Add("alias " + FormName(kind, c) + " " + alias);
    }
    void PostToHooks(int kind, int c, uint32_t msg, uintptr_t w, intptr_t l) override {
        Add("post " + FormName(kind, c) + " " + std::to_string(msg) + " " + std::to_string(w) + " " +
            std::to_string(l));
    }
    int32_t CurrentTexture(int kind, int c) const override { return current[kind][c]; }
    platform::Point TexturePosition(int c) const override { return position[c]; }
    void MoveEmotion(int c, int x, int y) override {
        Add("move e" + std::to_string(c) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void StartHideTimer(int c, uint32_t ms) override { Add("timer e" + std::to_string(c) + " " + std::to_string(ms)); }
    int32_t LookupAlias(int kind, int c, const std::string& name) const override {
        const auto it = aliases.find({kind, c, name});
        // 0 stands for an unknown alias, and the player then makes no call for the escape. Other
        // values count as found, negative ones too.
        return it == aliases.end() ? 0 : it->second;
    }
    int32_t Offset(const std::string& key) const override {
        const auto it = offsets.find(key);
        return it == offsets.end() ? 0 : it->second;
    }
    uint32_t Now() const override { return now; }
    int32_t AutoHideMs() const override { return autoHideMs; }

    // Hands over the calls and leaves the list empty, so each check sees what happened since the
    // one before.
    Calls TakeCalls() { return std::exchange(calls_, {}); }

    std::map<std::tuple<int, int, std::string>, int32_t> aliases;
    std::map<std::string, int32_t> offsets;
    // -1 means no texture set yet. The player puts the number into its offset keys as it is.
    int32_t current[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    platform::Point position[2] = {{0, 0}, {0, 0}};
    uint32_t now = 100000;
    int32_t autoHideMs = 8000;

private:
    void Add(std::string call) { calls_.push_back(std::move(call)); }
    Calls calls_;
};

class SayPlayerTest : public testing::Test {
protected:
    // Starts a script and forgets the calls Say itself made.
    void Start(const std::string& script) {
        player.Say(script);
        rec.TakeCalls();
    }
    Calls Tick() {
        player.Step();
        return rec.TakeCalls();
    }
    // Steps until playback ends (at most limit steps); all calls in order.
    Calls PlayAll(int limit = 2000) {
        Calls all;
        for (int i = 0; i < limit && player.Playing(); ++i)
            for (auto& c : Tick()) all.push_back(c);
        return all;
    }
    // The step (1-based) in which `call` happens first, or 0.
    int StepOf(const std::string& call, int limit = 100) {
        // The calls of the matching step are all taken by the time this returns, so the next Tick
        // starts with the step after it.
        for (int step = 1; step <= limit; ++step)
            for (const auto& c : Tick())
                if (c == call) return step;
        return 0;
    }

    // Members are built in this order and destroyed in reverse, so the recorder is there as long
    // as the player that refers to it.
    Recorder rec;
    SayPlayer player{rec};
};

const Calls kDrawA0 = {"draw0 a", "show t0", "show s0"};

TEST_F(SayPlayerTest, SayHidesAndClearsBothBalloonsAndDrawsNothing) {
    player.Say("hello");
    EXPECT_EQ(rec.TakeCalls(), (Calls{"hide0", "clear0", "hide1", "clear1"}));
    EXPECT_TRUE(player.Playing());
    EXPECT_EQ(player.Speaker(), 0);

    // An empty script still hides and clears both balloons, but nothing plays and no auto-hide is
    // armed.
    player.Say("");
    EXPECT_EQ(rec.TakeCalls(), (Calls{"hide0", "clear0", "hide1", "clear1"}));
    EXPECT_FALSE(player.Playing());
    EXPECT_EQ(player.AutoHideDeadline(), kNoDeadline);
    EXPECT_TRUE(Tick().empty());
}

TEST_F(SayPlayerTest, OneCharacterPerStepAndAutoHideArmedWithTheLast) {
    Start("ab");
    EXPECT_EQ(Tick(), kDrawA0);
    EXPECT_EQ(player.AutoHideDeadline(), kNoDeadline);
    // The clock moves between the two characters to show which time counts: the deadline is taken
    // in the step that draws the last one, 200000 + 8000.
    rec.now = 200000;
    EXPECT_EQ(Tick(), (Calls{"draw0 b", "show t0", "show s0"}));
    EXPECT_EQ(player.AutoHideDeadline(), 208000u);
    EXPECT_FALSE(player.Playing());
    EXPECT_TRUE(Tick().empty());
}

TEST_F(SayPlayerTest, EscapesCostNoStep) {
    // Escapes are carried out in the step of the character after them. The first step thus makes
    // two line breaks, changes to character 1 and draws a; the second clears and draws b.
    Start("<n><n><c,1>a<clear>b");
    EXPECT_EQ(Tick(), (Calls{"newline0", "newline0", "draw1 a", "show t1", "show s1"}));
    EXPECT_EQ(Tick(), (Calls{"clear1", "repaint1", "draw1 b", "show t1", "show s1"}));
    EXPECT_FALSE(player.Playing());
}

TEST_F(SayPlayerTest, WaitDelaysTheNextCharacterByWholeSteps) {
    // Step in which the character after the wait is drawn, the escape being read in step 1.
    const struct {
        const char* arg;
        int drawStep;
    } cases[] = {{"0", 1}, {"-5", 1}, {"x", 1}, {"1", 2}, {"50", 2}, {"51", 3}, {"120", 4}, {"1000", 21}};
    // A step takes 50 ms off the wait, and the step that reads it already counts. The character
    // comes in step 1 plus the wait divided by 50, rounded up: 120 gives 1 + 3 = 4. Zero, negative
    // and unreadable values do not wait.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        Start(std::string("<w,") + c.arg + ">ab");
        EXPECT_EQ(StepOf("draw0 a"), c.drawStep);
        EXPECT_EQ(Tick(), (Calls{"draw0 b", "show t0", "show s0"})) << "the wait applies once";
    }
}

TEST_F(SayPlayerTest, WaitBetweenCharactersCountsFromTheStepThatReadsIt) {
    Start("a<w,100>b");
    EXPECT_EQ(Tick(), kDrawA0);
    EXPECT_TRUE(Tick().empty());  // reads the wait: 50 left
    EXPECT_TRUE(Tick().empty());  // 0 left
    EXPECT_EQ(Tick(), (Calls{"draw0 b", "show t0", "show s0"}));
}

TEST_F(SayPlayerTest, EscapeNamesAreExact) {
    // Names must match whole and in their case. An unknown escape is swallowed up to its ">"
    // without drawing or using up a step, so a still comes in the first one.
    Start("<wait,1000><N><C,1><clr><>a");
    EXPECT_EQ(Tick(), kDrawA0);
}

TEST_F(SayPlayerTest, SpeakerSelection) {
    // 1 is the second character and -1 both. A number out of range, a word or no argument gives
    // character 0, and the last case shows that a bare <c> goes back to 0 from 1.
    const struct {
        const char* script;
        Calls calls;
    } cases[] = {
        {"<c,1>a", {"draw1 a", "show t1", "show s1"}},
        {"<c,-1>a", {"draw0 a", "show t0", "show s0", "draw1 a", "show t1", "show s1"}},
        {"<c,5>a", kDrawA0},
        {"<c,-2>a", kDrawA0},
        {"<c,one>a", kDrawA0},
        {"<c,1><c>a", kDrawA0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Start(c.script);
        EXPECT_EQ(Tick(), c.calls);
    }
}

TEST_F(SayPlayerTest, EveryEscapeForEachSpeaker) {
    // The two characters have different ids for the same name, so a lookup for the wrong one would
    // show in the texture call.
    rec.aliases[{0, 0, "smile"}] = 5;
    rec.aliases[{0, 1, "smile"}] = 15;
    rec.aliases[{1, 0, "wide"}] = 7;
    rec.aliases[{1, 1, "wide"}] = 17;
    rec.aliases[{2, 0, "joy"}] = 30;
    rec.aliases[{2, 1, "joy"}] = 31;
    const std::string p = " 32768 0 0";
    const struct {
        const char* speaker;
        const char* escape;
        // With both speaking, t and b do nothing, while e runs in full for one character and then
        // for the other. An emotion is moved before it is shown, and its hide timer is set after
        // that.
        Calls calls;
    } cases[] = {
        {"0", "n", {"newline0"}},
        {"1", "n", {"newline1"}},
        {"-1", "n", {"newline0", "newline1"}},
        {"0", "clear", {"clear0", "repaint0"}},
        {"-1", "clear", {"clear0", "repaint0", "clear1", "repaint1"}},
        {"0", "t,smile", {"alias t0 smile", "texture t0 5", "show t0", "post t0" + p}},
        {"1", "t,smile", {"alias t1 smile", "texture t1 15", "show t1", "post t1" + p}},
        {"-1", "t,smile", {}},
        {"0", "t,unknown", {}},
        {"0", "t", {}},
        {"0", "b,wide", {"alias s0 wide", "texture s0 7", "show s0", "post s0" + p}},
        {"1", "b,wide", {"alias s1 wide", "texture s1 17", "show s1", "post s1" + p}},
        {"-1", "b,wide", {}},
        {"0", "b,smile", {}},  // a texture-form alias is not a balloon alias
        {"1", "e,joy", {"move e1 0 0", "alias e1 joy", "texture e1 31", "show e1", "timer e1 2000", "post e1" + p}},
        {"-1",
         "e,joy",
         {"move e0 0 0", "alias e0 joy", "texture e0 30", "show e0", "timer e0 2000", "post e0" + p, "move e1 0 0",
          "alias e1 joy", "texture e1 31", "show e1", "timer e1 2000", "post e1" + p}},
        {"0", "e,smile", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.speaker) + " " + c.escape);
        Start(std::string("<c,") + c.speaker + "><" + c.escape + ">");
        EXPECT_EQ(Tick(), c.calls);
    }
}

TEST_F(SayPlayerTest, EmotionIsPlacedByTheOffsetsOfTheCharactersCurrentTexture) {
    rec.aliases[{2, 0, "sweat"}] = 40;
    rec.aliases[{0, 0, "normal"}] = 3;
    rec.position[0] = {700, 500};
    rec.offsets["23x"] = 40;
    rec.offsets["23y"] = -20;
    rec.offsets["2-1x"] = 999;
    // The first emotion finds texture -1: x is 700 + 999, and y stays 500 as it has no key.
    // <t,normal> then sets texture 3, so the second uses "23x" and "23y": 700 + 40 and 500 - 20.
    Start("<e,sweat><t,normal><e,sweat>");
    const Calls calls = Tick();
    // Six calls for an emotion, four for the texture, six again. Index 10 is therefore the second
    // move and index 14 its timer.
    ASSERT_EQ(calls.size(), 16u);
    EXPECT_EQ(calls[0], "move e0 1699 500");  // no texture yet: the keys of -1
    EXPECT_EQ(calls[10], "move e0 740 480");
    EXPECT_EQ(calls[14], "timer e0 2000");
}

TEST_F(SayPlayerTest, NegativeEmotionIdShowsOnlyForOneSpeaker) {
    rec.aliases[{2, 0, "odd"}] = -4;
    rec.aliases[{2, 1, "odd"}] = -4;
    Start("<e,odd>");
    EXPECT_EQ(Tick().size(), 6u);
    Start("<c,-1><e,odd>");
    EXPECT_TRUE(Tick().empty());
}

TEST_F(SayPlayerTest, DoubleByteCharacters) {
    // A lead byte and the byte after it are drawn as one character in one step. A ">" outside an
    // escape is ordinary text.
    Start("\x82\xa0x>");
    EXPECT_EQ(Tick(), (Calls{"draw0 \x82\xa0", "show t0", "show s0"}));
    EXPECT_EQ(Tick(), (Calls{"draw0 x", "show t0", "show s0"}));
    EXPECT_EQ(Tick(), (Calls{"draw0 >", "show t0", "show s0"}));

    // A lead byte at the end pairs with the terminating NUL and ends playback.
    Start("a\x82");
    Tick();
    // The length 8 is given because the expected text ends in a zero byte, which a plain literal
    // would lose.
    EXPECT_EQ(Tick(), (Calls{std::string("draw0 \x82\0", 8), "show t0", "show s0"}));
    EXPECT_FALSE(player.Playing());
    EXPECT_NE(player.AutoHideDeadline(), kNoDeadline);
}

TEST_F(SayPlayerTest, UnclosedEscapeRunsToTheEndAndEndsPlayback) {
    Start("ab<n");
    Tick();
    Tick();
    // Both letters are drawn, but the escape is still unread, so playback goes on for one more
    // step. That step obeys <n although its ">" is missing.
    EXPECT_TRUE(player.Playing());
    EXPECT_EQ(Tick(), (Calls{"newline0"}));
    EXPECT_FALSE(player.Playing());
    EXPECT_NE(player.AutoHideDeadline(), kNoDeadline);

    Start("a<");
    Tick();
    EXPECT_TRUE(Tick().empty());
    EXPECT_FALSE(player.Playing());
}

TEST_F(SayPlayerTest, TrailingEscapeArmsTheAutoHideInItsOwnStep) {
    // The wait at the end is not waited out: the step that reads it ends playback and arms the
    // deadline at 100000 + 8000.
    Start("a<w,500>");
    Tick();
    EXPECT_EQ(player.AutoHideDeadline(), kNoDeadline);
    Tick();
    EXPECT_EQ(player.AutoHideDeadline(), 108000u);
    EXPECT_FALSE(player.Playing());
}

TEST_F(SayPlayerTest, LongScriptIsCutTo1023Bytes) {
    Start(std::string(1500, 'x'));
    // Three calls for each character drawn. PlayAll allows 2000 steps, so it is the player that
    // stops at 1023.
    const Calls calls = PlayAll();
    EXPECT_EQ(calls.size(), 3u * 1023u);
}

TEST_F(SayPlayerTest, SayDiscardsWhatWasPlaying) {
    Start("<c,1><w,1000>abc");
    Tick();
    Start("z");
    // The wait of 1000 ms and the choice of character 1 both end with the new script: z comes at
    // once, from character 0.
    EXPECT_EQ(player.WaitMs(), 0);
    EXPECT_EQ(Tick(), (Calls{"draw0 z", "show t0", "show s0"}));
}

TEST_F(SayPlayerTest, AutoHide) {
    Start("a");
    player.CheckAutoHide();
    EXPECT_TRUE(rec.TakeCalls().empty()) << "disarmed while playing";
    Tick();
    rec.now += 8000;
    // Armed at 100000, the deadline is 108000. At exactly that time nothing happens yet; one
    // millisecond later both balloons are hidden.
    player.CheckAutoHide();
    EXPECT_TRUE(rec.TakeCalls().empty()) << "not before the deadline has passed";
    rec.now += 1;
    player.CheckAutoHide();
    EXPECT_EQ(rec.TakeCalls(), (Calls{"hide0", "hide1"}));
    rec.now += 1000;
    player.CheckAutoHide();
    EXPECT_EQ(rec.TakeCalls(), (Calls{"hide0", "hide1"})) << "stays armed";

    // The delay is read each time the auto-hide is armed.
    rec.autoHideMs = 500;
    Start("a");
    Tick();
    EXPECT_EQ(player.AutoHideDeadline(), rec.now + 500);
    player.Say("b");
    EXPECT_EQ(player.AutoHideDeadline(), kNoDeadline);
}

// What observers learn: each character's start with its first drawn character, the end of
// the script for those started, and the stop by the next script, in the players' order.
class Watcher : public SayObserver {
public:
    void OnScriptStarted(int c, const std::string& script) override { Add("started" + std::to_string(c) + " " + script); }
    void OnScriptShown(int c, const std::string& script) override { Add("shown" + std::to_string(c) + " " + script); }
    void OnScriptStopped(int c) override { Add("stopped" + std::to_string(c)); }
    Calls Take() { return std::exchange(calls_, {}); }

private:
    void Add(std::string call) { calls_.push_back(std::move(call)); }
    Calls calls_;
};

TEST_F(SayPlayerTest, ObserversLearnStartsEndsAndStops) {
    Watcher first, second;
    player.AddObserver(&first);
    player.AddObserver(&second);
    // Added a second time, yet told once: the checks below find single entries for this observer.
    player.AddObserver(&first);
    // Step 1 reads the wait, step 2 draws K for character 1, step 3 draws b for both, step 4 draws
    // t for 0, and step 5 reads the last escape and ends the script. The ends are told in the
    // order of the starts, 1 before 0.
    const std::string script = "<c,1><w,50>K<c,-1>b<c,0>t<e,x>";
    Start(script);
    EXPECT_EQ(first.Take(), Calls{}) << "nothing drawn yet";
    Tick();
    EXPECT_EQ(first.Take(), Calls{}) << "a wait draws nothing";
    Tick();
    EXPECT_EQ(first.Take(), Calls{"started1 " + script});
    Tick();
    EXPECT_EQ(first.Take(), Calls{"started0 " + script}) << "both speak: the one not started yet starts";
    Tick();
    EXPECT_EQ(first.Take(), Calls{}) << "each is started once";
    Tick();
    EXPECT_EQ(first.Take(), (Calls{"shown1 " + script, "shown0 " + script})) << "the escape at the end ends it";
    EXPECT_EQ(second.Take(), (Calls{"started1 " + script, "started0 " + script, "shown1 " + script, "shown0 " + script}));
    // A new script tells the stop even for characters whose script was already shown to its end.
    // The second observer is removed after this, so these stops are the last it hears.
    Start("next");
    EXPECT_EQ(first.Take(), (Calls{"stopped1", "stopped0"}));
    player.RemoveObserver(&second);
    Tick();
    player.Say("");
    EXPECT_EQ(first.Take(), (Calls{"started0 next", "stopped0"})) << "stopped before it was shown in full";
    EXPECT_EQ(second.Take(), (Calls{"stopped1", "stopped0"}));
    player.Say("<w,100>");
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(first.Take(), Calls{}) << "a script that draws nothing starts no one";
}

TEST_F(SayPlayerTest, AutoHideSurvivesTheClockWrapping) {
    rec.now = 0xFFFFF000u;
    Start("a");
    Tick();
    // The sum passes 2^32 and becomes 3904, a number below the current time. 4080 ms after the
    // start a plain comparison would already call it passed; the check still has to wait until
    // 8001 ms have gone by.
    EXPECT_EQ(player.AutoHideDeadline(), 0xFFFFF000u + 8000u);
    rec.now = 0xFFFFFFF0u;
    player.CheckAutoHide();
    EXPECT_TRUE(rec.TakeCalls().empty());
    rec.now = 0xFFFFF000u + 8001u;
    player.CheckAutoHide();
    EXPECT_EQ(rec.TakeCalls(), (Calls{"hide0", "hide1"}));
}

}  // namespace
