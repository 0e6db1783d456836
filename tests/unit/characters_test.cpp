// The forms manager on the real pieces: the null display, real forms and textures, the
// interpreter, the default character and the fixture texture set, and the player driven by
// real ticks.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app_fixture.h"
#include "core/program_state.h"
#include "core/ticks.h"
#include "net/remote_scripts.h"
#include "display/say_player.h"
#include "display/texture.h"
#include "platform/autostart.h"
#include "platform/services.h"
#include "test_display.h"
#include "support/clock.h"

namespace platform {
// These two operators stand in the namespace of Point so that argument-dependent lookup finds them
// from inside the gtest macros.
static bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
static std::ostream& operator<<(std::ostream& out, const Point& p) { return out << p.x << "," << p.y; }
}  // namespace platform

namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Packs a position as mouse messages carry it: y in the high 16 bits, x in the low ones.
// Point16(20, 30) is 30 * 65536 + 20 = 1966100. Neither value may be negative, since a negative x
// would overwrite y.
constexpr intptr_t Point16(int x, int y) { return static_cast<intptr_t>((y << 16) | x); }

class CharactersTest : public AppFixture {
protected:
    // The base class creates the directory and starts the program, so the files can be copied only
    // afterwards. Nothing is loaded from them until a test asks for a set.
    void SetUp() override {
        AppFixture::SetUp();
        // The default sets and the fixture set "alt", as a program directory holds them.
        const fs::path data(TAVIK_TEST_DATA);
        fs::copy(data / ".." / ".." / "resource", dir_ / "resource", fs::copy_options::recursive);
        // Merges into the folder just copied, so existing directories are accepted and files of
        // the same name are replaced.
        fs::copy(data / "textureset" / "resource", dir_ / "resource",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // The ticks go before the program does: their callbacks hold its display, and its timer
    // service is what stops them.
    void TearDown() override {
        for (uint32_t id : ticks_) timers_->Kill(id);
        AppFixture::TearDown();
    }

    // Applies the saved sets as start-up does.
    void LoadDefaultCharacter() {
        Run("changetextureset default default default");
        log_.clear();
    }

    // The cast holds because the fixture built the program with this display type.
    test_display::Display& Null() { return static_cast<test_display::Display&>(*display_); }
    Form* F(int kind, int character) { return formManager->GetForm(kind, character); }
    // Returns a snapshot by value, so a test has to ask again after anything that may change the
    // window.
    test_display::Display::WindowState State(Form* form) { return Null().Window(form->Window()); }
    test_display::Display::WindowState State(int kind, int character) { return State(F(kind, character)); }
    platform::Point TopLeft(Form* form) {
        const platform::Rect r = form->WindowRect();
        return {r.left, r.top};
    }
    // The bottom of the window's shape: the height of the picture it shows.
    int ShapeBottom(Form* form) {
        // An empty shape gives 0.
        int bottom = 0;
        for (const platform::Rect& r : State(form).shape) bottom = std::max(bottom, r.bottom);
        return bottom;
    }
    int TextureHeight(int id) {
        // An unknown ID gives -1, which no real picture height equals.
        const Texture* t = formManager->Textures().GetTexture(id);
        return t ? t->Height() : -1;
    }
    intptr_t Deliver(Form* form, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        return Null().Deliver(form->Window(), msg, wParam, lParam);
    }
    // Runs the line for its result string, with the last argument false where Run passes true.
    std::string Value(const std::string& line) {
        std::string result;
        ExecuteCommand(line, &result, false);
        return result;
    }
    // The main loop's 50 and 1000 ms ticks, as start-up starts them (without automatic speech).
    void StartTicks() {
        // Puts both deadlines an hour ahead, far beyond the 30 seconds a test waits at most, so
        // neither falls due during playback.
        saynextDeadline = reloadDeadline = TimeGetTime() + 3600 * 1000;
        platform::Display* display = display_;
        // The input window is looked up at each tick instead of being remembered from the start.
        auto input = [] { return ConsoleInputForm()->Window(); };
        // The two ticks differ in lParam, 1 for the 50 ms one and 0 for the 1000 ms one, and in
        // delivery: the fast one is sent, the slow one posted.
        ticks_.push_back(timers_->StartPeriodic(
            50, [display, input] { display->Send(input(), platform::kWmUser, 0, 1); }));
        ticks_.push_back(timers_->StartPeriodic(
            1000, [display, input] { display->Post(input(), platform::kWmUser, 0, 0); }));
    }
    // Runs the display's loop until the condition holds, for at most 30 seconds, so a condition
    // that is not met fails the test instead of hanging it.
    bool RunUntil(const std::function<bool()>& done) { return Null().RunUntil(done, std::chrono::seconds(30)); }

    std::vector<uint32_t> ticks_;
};

TEST_F(CharactersTest, RightClickOnACharacterOpensTheMenuAndItsItemsRunEchoed) {
    Run("registerguimenu Greet \"say hi ; sv_scriptorautohidetime 1234\"");
    Run("registerguimenu -");
    Run("registerguimenu Home home");
    Form* kit = F(kTextureKind, 1);
    // The click position is relative to the window and the menu opens in screen coordinates: 300 +
    // 20 = 320 and 400 + 30 = 430.
    kit->Move(300, 400);
    Deliver(kit, platform::kWmRButtonDown, 0, Point16(20, 30));
    const auto menu = Null().LastMenu();
    EXPECT_EQ(menu.owner, kit->Window());
    EXPECT_EQ(menu.x, 320);
    EXPECT_EQ(menu.y, 430);
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[0].caption, "Greet");
    EXPECT_TRUE(menu.items[1].separator);
    EXPECT_EQ(menu.items[2].caption, "Home");
    // The separator takes up no command ID: the third entry has ID 1, not 2.
    EXPECT_EQ(menu.items[2].id, 1u);

    log_.clear();
    ASSERT_TRUE(Null().ChooseMenuItem(0));
    // The item's text is split at the semicolon and each command is echoed by itself. The say
    // command logs nothing more, the variable reports its new value.
    EXPECT_EQ(log_, (Lines{"say hi", "sv_scriptorautohidetime 1234", " -> sv_scriptorautohidetime set '1234'"}));
    EXPECT_EQ(CVar(Sv::ScriptorAutoHideTime), "1234");

    // Only texture forms take menu commands.
    log_.clear();
    // The first two messages carry a valid ID but go to a balloon and an emotion; the third goes
    // to a character with an ID that no item has. None of them may run anything.
    Deliver(F(kScriptorKind, 0), platform::kWmCommand, 0, 0);
    Deliver(F(kEmotionKind, 1), platform::kWmCommand, 0, 0);
    Deliver(kit, platform::kWmCommand, 7, 0);
    EXPECT_EQ(log_, Lines{});
    // The ID is enough: the menu was last opened on character 1, yet the command sent to character
    // 0 runs.
    Deliver(F(kTextureKind, 0), platform::kWmCommand, 1, 0);
    EXPECT_EQ(log_, Lines{"home"});

    // A right click on a balloon or an emotion opens no menu.
    Run("unregisterguimenu");
    Deliver(F(kScriptorKind, 0), platform::kWmRButtonDown, 0, 0);
    Deliver(F(kEmotionKind, 0), platform::kWmRButtonDown, 0, 0);
    // The owner is still the window of the earlier click, which shows that no new menu was opened
    // in between.
    EXPECT_EQ(Null().LastMenu().owner, kit->Window());
    // With every item unregistered, a character still opens a menu, but it is empty and nothing
    // can be chosen from it.
    Deliver(F(kTextureKind, 0), platform::kWmRButtonDown, 0, Point16(1, 1));
    EXPECT_EQ(Null().LastMenu().owner, F(kTextureKind, 0)->Window());
    EXPECT_TRUE(Null().LastMenu().items.empty());
    EXPECT_FALSE(Null().ChooseMenuItem(0));
}

TEST_F(CharactersTest, RightClickOnABalloonHidesBothAndOnAnEmotionOnlyItself) {
    // Shows all six forms first, so that each one found hidden later was hidden by the click.
    for (int kind = 0; kind < 3; ++kind)
        for (int character = 0; character < 2; ++character) F(kind, character)->ShowNoActivate();
    // The click goes to character 1's balloon, and character 0's has to disappear with it.
    Deliver(F(kScriptorKind, 1), platform::kWmRButtonDown, 0, Point16(5, 5));
    EXPECT_FALSE(State(kScriptorKind, 0).visible);
    EXPECT_FALSE(State(kScriptorKind, 1).visible);
    EXPECT_TRUE(State(kEmotionKind, 0).visible);
    EXPECT_TRUE(State(kTextureKind, 1).visible);

    Deliver(F(kEmotionKind, 0), platform::kWmRButtonDown, 0, Point16(5, 5));
    EXPECT_FALSE(State(kEmotionKind, 0).visible);
    EXPECT_TRUE(State(kEmotionKind, 1).visible);
    EXPECT_TRUE(State(kTextureKind, 0).visible);
    EXPECT_TRUE(State(kTextureKind, 1).visible);
}

TEST_F(CharactersTest, TextureForm0RestsOnTheWorkAreaBottomWhateverMovesIt) {
    Form* tavi = F(kTextureKind, 0);
    Form* kit = F(kTextureKind, 1);
    tavi->Move(100, 5);
    EXPECT_EQ(TopLeft(tavi), (platform::Point{100, 5})) << "moves freely without a texture";

    LoadDefaultCharacter();
    const int height = TextureHeight(tavi->currentTexture);
    ASSERT_GT(height, 0);
    // Changing the set keeps the left edge at 100 and moves only the top, to the work area's
    // bottom less the height of the picture.
    EXPECT_EQ(TopLeft(tavi), (platform::Point{100, 1080 - height})) << "the set change re-places it";

    tavi->Move(300, 5);
    EXPECT_EQ(TopLeft(tavi), (platform::Point{300, 1080 - height}));
    Run("home");
    EXPECT_EQ(TopLeft(tavi), (platform::Point{1920 - 280, 1080 - height}));

    // Dragging: sideways only.
    Deliver(tavi, platform::kWmLButtonDown, 0, Point16(10, 20));
    Null().SetCursorPos(500, 100);
    Deliver(tavi, platform::kWmMouseMove, 0, Point16(0, 0));
    Null().SetCursorPos(700, 900);
    Deliver(tavi, platform::kWmMouseMove, 0, Point16(0, 0));
    Deliver(tavi, platform::kWmLButtonUp, 0, Point16(0, 0));
    EXPECT_EQ(TopLeft(tavi), (platform::Point{690, 1080 - height}));

    // A smaller work area: the next move follows its bottom.
    Null().SetWorkArea({0, 30, 1280, 700});
    tavi->Move(40, 0);
    EXPECT_EQ(TopLeft(tavi), (platform::Point{40, 700 - height}));

    // Character 1 is not pinned.
    kit->Move(100, 5);
    EXPECT_EQ(TopLeft(kit), (platform::Point{100, 5}));
}

TEST_F(CharactersTest, HomePutsTheCharactersBalloonsAndConsoleBackAndLeavesEmotions) {
    LoadDefaultCharacter();
    // An area that doesn't start at y 0 tells positions counted from the top apart from those
    // counted from the bottom.
    Null().SetWorkArea({0, 40, 1600, 900});
    Form* console = ConsoleOutputForm();
    Form* input = ConsoleInputForm();
    ASSERT_TRUE(console && input);
    // A common odd place for all eight forms: whatever home moves leaves it, and whatever home
    // skips is still at 3, 4.
    for (Form* form : {F(0, 0), F(0, 1), F(1, 0), F(1, 1), F(2, 0), F(2, 1), console, input}) form->Move(3, 4);
    Run("home");
    // Character 0's top depends on the height of its picture; the other forms have fixed distances
    // from the work area's edges.
    const int bottom = 900 - TextureHeight(F(kTextureKind, 0)->currentTexture);
    // Character 1, for example, belongs at 1600 - 360 = 1240 and 900 - 185 = 715. The console
    // windows are counted from the top instead: 40 + 16 = 56 and 40 + 416 = 456.
    const struct {
        Form* form;
        platform::Point at;
    } cases[] = {
        {F(kTextureKind, 0), {1600 - 280, bottom}}, {F(kTextureKind, 1), {1600 - 360, 900 - 185}},
        {F(kScriptorKind, 0), {1600 - 540, 900 - 370}}, {F(kScriptorKind, 1), {1600 - 660, 900 - 150}},
        {F(kEmotionKind, 0), {3, 4}}, {F(kEmotionKind, 1), {3, 4}},
        {console, {1600 - 416, 40 + 16}}, {input, {1600 - 416, 40 + 416}},
    };
    for (const auto& c : cases) EXPECT_EQ(TopLeft(c.form), c.at) << c.form->Name();
    for (Form* form : {F(0, 0), F(0, 1), F(1, 0), F(1, 1)}) EXPECT_FALSE(State(form).visible) << "home shows nothing";
}

TEST_F(CharactersTest, ShowformAndSettexture) {
    LoadDefaultCharacter();
    // Kind 0 is a character, and both 1 and 2 show a balloon. Kind 3, kind -1 and character 2 are
    // out of range and show nothing.
    const struct {
        const char* line;
        int kind;  // the form that shows, -1 for none
        int character;
    } cases[] = {
        {"showform 0 1", kTextureKind, 1}, {"showform 1 0", kScriptorKind, 0}, {"showform 2 1", kScriptorKind, 1},
        {"showform 3 0", -1, 0},           {"showform 0 2", -1, 0},            {"showform -1 0", -1, 0},
    };
    for (const auto& c : cases) {
        // Every form is hidden before each line, so a form left visible by the line before can't
        // pass for a result.
        for (int kind = 0; kind < 3; ++kind)
            for (int character = 0; character < 2; ++character) F(kind, character)->Hide();
        Run(c.line);
        for (int kind = 0; kind < 3; ++kind)
            for (int character = 0; character < 2; ++character)
                EXPECT_EQ(State(kind, character).visible, kind == c.kind && character == c.character)
                    << c.line << ": form " << kind << " " << character;
    }

    for (int kind = 0; kind < 3; ++kind)
        for (int character = 0; character < 2; ++character) F(kind, character)->Hide();
    Run("settexture 0 1 smile");
    EXPECT_EQ(F(kTextureKind, 1)->currentTexture, 12);
    EXPECT_EQ(ShapeBottom(F(kTextureKind, 1)), TextureHeight(12));
    Run("settexture 1 0 nosuch");  // ID 0, and slot 0 is empty: the texture stays
    EXPECT_EQ(F(kScriptorKind, 0)->currentTexture, 21);
    Run("settexture 2 1 normal");  // any kind but 0 sets the balloon, with the balloon aliases
    EXPECT_EQ(F(kScriptorKind, 1)->currentTexture, 22);
    EXPECT_EQ(F(kEmotionKind, 1)->currentTexture, -1);
    // Setting a texture changes the picture of a hidden form without showing it.
    for (int kind = 0; kind < 3; ++kind)
        for (int character = 0; character < 2; ++character) EXPECT_FALSE(State(kind, character).visible);

    // Character 7 answers like character 1. Balloon 0 answers "nosuch" because the alias name is
    // kept even though it matched no texture and the old picture stayed. Emotions without a
    // picture and unknown kinds give an empty string.
    const struct {
        const char* line;
        const char* alias;
    } aliases[] = {
        {"sc_currenttexturealias texture 1", "smile"}, {"sc_currenttexturealias texture 7", "smile"},
        {"sc_currenttexturealias texture 0", "normal"}, {"sc_currenttexturealias scriptor 0", "nosuch"},
        {"sc_currenttexturealias scriptor 1", "normal"}, {"sc_currenttexturealias emotion 0", ""},
        {"sc_currenttexturealias balloon 0", ""},
    };
    for (const auto& a : aliases) EXPECT_EQ(Value(a.line), a.alias) << a.line;
}

TEST_F(CharactersTest, MinimizeHidesEverythingAndRestoreShowsTheCharacters) {
    LoadDefaultCharacter();
    formManager->ShowTextureForms();
    Run("say hello");
    // Playing one step brings the balloon up, so that minimize has a visible balloon and a running
    // script to deal with.
    formManager->PlaybackStep();
    ASSERT_TRUE(State(kScriptorKind, 0).visible);
    Run("minimize");
    for (int kind = 0; kind < 2; ++kind)
        for (int character = 0; character < 2; ++character) EXPECT_FALSE(State(kind, character).visible);
    EXPECT_TRUE(paused);
    // The count of presents is taken after minimize; a script still running would draw its next
    // character in the following step and raise it.
    const int presents = State(kScriptorKind, 0).presentCount;
    formManager->PlaybackStep();
    EXPECT_EQ(State(kScriptorKind, 0).presentCount, presents) << "the script was stopped";
    EXPECT_FALSE(State(kScriptorKind, 0).visible);

    Run("restore");
    EXPECT_TRUE(State(kTextureKind, 0).visible);
    EXPECT_TRUE(State(kTextureKind, 1).visible);
    // Restore brings back the characters but not the balloon, since its script is gone.
    EXPECT_FALSE(State(kScriptorKind, 0).visible);
    EXPECT_FALSE(paused);
}

TEST_F(CharactersTest, AFormShownAgainShowsWhatItsSurfaceHoldsNow) {
    LoadDefaultCharacter();
    formManager->ShowTextureForms();
    // (Text leaves no mark on the null display: an overlay marks the window instead.)
    Form* balloon = F(kScriptorKind, 0);
    Run("say Hello");
    for (int i = 0; i < 5; ++i) formManager->PlaybackStep();
    ASSERT_TRUE(State(balloon).visible);
    // The overlay reaches the window's picture but not the form's own surface. The two must differ
    // here, or the comparison after showing the form again would prove nothing.
    balloon->DrawTextureAt(31, 20, 20);
    ASSERT_NE(State(balloon).picture.pixels, balloon->Surface().pixels);
    Run("break");  // hides and clears the balloon without painting it
    Run("showform 1 0");
    EXPECT_EQ(State(balloon).picture.pixels, balloon->Surface().pixels) << "the cleared balloon";

    Form* tavi = F(kTextureKind, 0);
    // The same check on a character, through minimize and restore instead of break and showform.
    tavi->DrawTextureAt(31, 20, 60);
    ASSERT_NE(State(tavi).picture.pixels, tavi->Surface().pixels);
    Run("minimize");
    Run("restore");
    EXPECT_EQ(State(tavi).picture.pixels, tavi->Surface().pixels) << "no overlay";
}

// What screen readers are told of the balloons: under the character's name, the characters
// shown since the balloon was last cleared, escapes gone and <n> a line break, as they show;
// once the script has been shown in full, each balloon with text is announced, once. A new
// script, break and <clear> empty a balloon without announcing it.
TEST_F(CharactersTest, BalloonsTellScreenReadersWhatTheyShowAndAnnounceItWhenTheScriptHasShown) {
    LoadDefaultCharacter();
    const platform::WindowHandle balloons[2] = {F(kScriptorKind, 0)->Window(), F(kScriptorKind, 1)->Window()};
    const char* const names[2] = {"Tavi", "Kit"};
    struct Case {
        std::string script;
        std::string shown[2];  // each balloon's text at the end
        std::vector<int> announced;  // the characters announced, in order
    };
    // In the second case <c,-1> addresses both balloons, so C lands in each: "AC" and "BC". In the
    // third the four bytes are two double-byte characters. The last two end with no text, so
    // nothing is announced.
    const Case cases[] = {
        {"<t,smile>Hi<w,100><n>there<e,joy>.", {"Hi\nthere.", ""}, {0}},
        {"A<c,1>B<c,-1>C<c,0>", {"AC", "BC"}, {0, 1}},
        {"<c,1>\x82\xa0\x82\xa2!", {"", "\x82\xa0\x82\xa2!"}, {1}},  // code page 932 as given
        {"Gone<clear>Kept", {"Kept", ""}, {0}},
        {"Gone<clear>", {"", ""}, {}},
        {"<w,100><b,normal>", {"", ""}, {}},
    };
    for (const Case& c : cases) {
        Null().accessible.clear();
        // The quotes keep a script together as one argument.
        Run("say \"" + c.script + "\"");
        int steps = 0;
        // Stops after about 100 steps, so that a script that doesn't end fails the check below
        // instead of looping for good.
        while (formManager->Playing() && steps++ < 100) {
            // Looks through the calls before each step, while the script is known to be playing.
            // Those made by the final step are examined after the loop, where an announcement is
            // allowed.
            for (const test_display::AccessibleCall& call : Null().accessible)
                ASSERT_FALSE(call.announce) << c.script << ": announced while it plays";
            formManager->PlaybackStep();
        }
        ASSERT_FALSE(formManager->Playing()) << c.script;
        // The placeholder tells a balloon that was not reported at all from one reported as empty:
        // the cases that expect "" need a real call with empty text.
        std::string last[2] = {"(not told)", "(not told)"};
        std::vector<int> announced;
        for (const test_display::AccessibleCall& call : Null().accessible) {
            // Any window other than balloon 1 counts as 0 at first; the assertion after it then
            // catches a window that is neither balloon.
            const int character = call.window == balloons[1] ? 1 : 0;
            ASSERT_EQ(call.window, balloons[character]) << c.script << ": only the balloons are told";
            EXPECT_EQ(call.name, names[character]) << c.script;
            last[character] = call.text;
            if (call.announce) {
                EXPECT_EQ(call.text, c.shown[character]) << c.script;
                announced.push_back(character);
            }
        }
        EXPECT_EQ(last[0], c.shown[0]) << c.script;
        EXPECT_EQ(last[1], c.shown[1]) << c.script;
        EXPECT_EQ(announced, c.announced) << c.script;
    }

    Run("say \"Long enough to be stopped\"");
    formManager->PlaybackStep();
    Null().accessible.clear();
    Run("break");
    // The script has 25 characters and plays one a step, so 40 steps would have finished and
    // announced it if break had not stopped it.
    for (int i = 0; i < 40; ++i) formManager->PlaybackStep();
    ASSERT_EQ(Null().accessible.size(), 2u) << "break clears both balloons";
    for (const test_display::AccessibleCall& call : Null().accessible)
        EXPECT_EQ(std::tie(call.text, call.announce), std::make_tuple(std::string(), false));
}

// The place is checked twice while the forms are hidden: as the window reports it, and as it is
// written to the profile files on stopping.
TEST_F(CharactersTest, AFormMovedWhileHiddenReportsAndSavesItsNewPlace) {
    LoadDefaultCharacter();
    formManager->ShowTextureForms();
    Form* kit = F(kTextureKind, 1);
    kit->Move(300, 400);  // dragged away
    Run("minimize");
    Run("home");
    EXPECT_EQ(TopLeft(kit), (platform::Point{1920 - 360, 1080 - 185}));
    // A work area that changed while the balloons were hidden.
    Null().SetWorkArea({0, 30, 1700, 990});
    Run("home");
    // Stopping here, ahead of TearDown, writes the profiles while the directory still exists to be
    // read.
    program_->Stop();  // every form saves its profile
    const struct {
        const char* file;
        int left;
        int top;
    } saved[] = {
        {"profile/Texture1.txt", 1700 - 360, 990 - 185},
        {"profile/Scriptor0.txt", 1700 - 540, 990 - 370},
        {"profile/Scriptor1.txt", 1700 - 660, 990 - 150},
    };
    for (const auto& c : saved) {
        // Binary mode keeps the carriage returns, which the searches below expect at the end of
        // each line.
        std::ifstream in(Path(c.file), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(text.find("left," + std::to_string(c.left) + "\r\n"), std::string::npos) << c.file << ": " << text;
        EXPECT_NE(text.find("top," + std::to_string(c.top) + "\r\n"), std::string::npos) << c.file << ": " << text;
    }
}

// The picture changes while the form is hidden, so a top edge worked out for the earlier picture
// would be wrong once the form shows again.
TEST_F(CharactersTest, TextureForm0IsPinnedAgainWheneverItIsShown) {
    LoadDefaultCharacter();
    formManager->ShowTextureForms();
    Run("loadtexture 90 resource/texture/alt/ball.png");
    Run("registertexturealias 0 0 ball 90");
    Form* tavi = F(kTextureKind, 0);
    // The cases take different ways to show the form: restore, a script with a texture escape, and
    // showform. The expected texture alternates between 90 and 1, so every case has to place the
    // form anew.
    const struct {
        std::vector<std::string> lines;  // while minimized
        int texture;
    } cases[] = {
        {{"settexture 0 0 ball", "restore"}, 90},
        {{"say <t,normal>"}, 1},
        {{"say <t,ball>Hi"}, 90},
        {{"settexture 0 0 normal", "showform 0 0"}, 1},
    };
    for (const auto& c : cases) {
        Run("minimize");
        for (const std::string& line : c.lines) Run(line);
        // Needed by the two cases that speak: their texture escape takes effect when the player
        // runs, not when say is given.
        formManager->PlaybackStep();
        EXPECT_TRUE(State(tavi).visible) << c.lines[0];
        EXPECT_EQ(tavi->currentTexture, c.texture) << c.lines[0];
        EXPECT_EQ(TopLeft(tavi).y, 1080 - TextureHeight(c.texture)) << c.lines[0];
    }
}

TEST_F(CharactersTest, AnEmotionIsRaisedEachTimeItIsShown) {
    LoadDefaultCharacter();
    Form* emotion = F(kEmotionKind, 0);
    for (int shown = 1; shown <= 2; ++shown) {
        Run("say <e,joy>");
        formManager->PlaybackStep();
        EXPECT_TRUE(State(emotion).visible);
        // The second script shows the emotion again with the same picture, and the count still has
        // to go from 1 to 2.
        EXPECT_EQ(State(emotion).raises, shown);
    }
}

TEST_F(CharactersTest, ChangeTextureSetRunsTheThreeStartFilesAndSwapsEverything) {
    LoadDefaultCharacter();
    // An offset registered by hand before the change, to see that swapping the sets doesn't drop
    // it.
    Run("registerguioffset emotion 1 9 9");
    const int tavi = F(kTextureKind, 0)->WindowRect().left;
    const Lines lines = Run("changetextureset alt alt alt");
    // Gives the position of a logged line, so that order can be checked by comparing positions. A
    // line that is missing fails the test and counts as the end of the log.
    auto at = [&](const std::string& line) {
        const auto it = std::find(lines.begin(), lines.end(), line);
        EXPECT_NE(it, lines.end()) << line;
        return it - lines.begin();
    };
    // The order is balloons, emotions, then characters, and each start file's announcement has to
    // precede the textures it loads.
    const auto scriptor = at("Executing Scriptor Texture 'autoexec.txt'.");
    const auto emotion = at("Executing Emotion Texture 'autoexec.txt'.");
    const auto texture = at("Executing Texture 'autoexec.txt'.");
    EXPECT_LT(scriptor, at("loadtexture 25 resource/scriptor/alt/note.png"));
    EXPECT_LT(scriptor, emotion);
    EXPECT_LT(emotion, at("loadtexture 35 resource/emotion/alt/spark.png"));
    EXPECT_LT(emotion, texture);
    EXPECT_LT(texture, at("loadtexture 5 resource/texture/alt/robot.png"));
    // The last four lines are taken by counting back from the end, which needs at least four of
    // them.
    ASSERT_GE(lines.size(), 4u);
    const Lines banners(lines.end() - 4, lines.end());
    EXPECT_EQ(banners[0].rfind("Tavik Version 8 ", 0), 0u);
    EXPECT_EQ(banners[1], "Scriptor Texture Set \"alt\" Copyright (c) tavik tests. All Rights Reserved.");
    EXPECT_EQ(banners[2], "Emotion Texture Set \"alt\" Copyright (c) tavik tests. All Rights Reserved.");
    EXPECT_EQ(banners[3], "Texture Set \"alt\" Copyright (c) tavik tests. All Rights Reserved.");

    for (const char* name : {"sv_texturename", "sv_scriptortexturename", "sv_emotiontexturename"})
        EXPECT_EQ(*FindConsoleVariable(name), "alt") << name;
    // The old set's textures and aliases are gone; the forms show the new set.
    for (int id : {1, 2, 11, 21, 31}) EXPECT_EQ(formManager->Textures().GetTexture(id), nullptr) << id;
    // 0 is the answer for an alias that is not registered, so the old set's names have to give 0
    // and the new set's "spark" its texture.
    EXPECT_EQ(formManager->LookupAlias(kTextureKind, 0, "normal"), 0);
    EXPECT_EQ(formManager->LookupAlias(kEmotionKind, 0, "joy"), 0);
    EXPECT_EQ(formManager->LookupAlias(kEmotionKind, 1, "spark"), 35);
    EXPECT_EQ(F(kTextureKind, 0)->currentTexture, 5);
    EXPECT_EQ(F(kTextureKind, 1)->currentTexture, 6);
    EXPECT_EQ(F(kScriptorKind, 1)->currentTexture, 25);
    EXPECT_EQ(ShapeBottom(F(kTextureKind, 0)), TextureHeight(5));
    // Texture form 0 rests on the bottom with its new picture's height; offsets stay.
    EXPECT_EQ(TopLeft(F(kTextureKind, 0)), (platform::Point{tavi, 1080 - TextureHeight(5)}));
    EXPECT_EQ(formManager->Offset("21x"), 9);
    EXPECT_EQ(formManager->Offset("25x"), 60);

    // Changing one kind runs all three start files anew.
    const Lines again = Run("changescriptortextureset default");
    EXPECT_EQ(CVar(Sv::ScriptorTextureName), "default");
    EXPECT_EQ(CVar(Sv::TextureName), "alt");
    EXPECT_NE(std::find(again.begin(), again.end(), "loadtexture 5 resource/texture/alt/robot.png"), again.end());
    EXPECT_EQ(F(kScriptorKind, 0)->currentTexture, 21);
    EXPECT_EQ(F(kTextureKind, 0)->currentTexture, 5);
}

TEST_F(CharactersTest, MissingTextureSetLogsTheDirectoryAndChangesNothing) {
    LoadDefaultCharacter();
    const std::string longName(300, 'x');
    // The first case names one missing set beside two that exist, and still nothing may change.
    // The others cover the single-kind commands, a left-out name, a path that leads out of the
    // set's folder and a very long name.
    const struct {
        std::string line;
        std::string name;
    } cases[] = {
        {"changetextureset nope alt alt", "nope"},
        {"changescriptortextureset nope", "nope"},
        {"changeemotiontextureset nope", "nope"},
        {"changetextureset", ""},
        {"changescriptortextureset alt/../../nope", "alt/../../nope"},
        {"changeemotiontextureset " + longName, longName},
    };
    for (const auto& c : cases) {
        std::string expected = " -> Directory '" + c.name + "' is not exists.";
        // A logged line holds at most 255 characters. The text before the name takes 15, so 240 of
        // the 300 letters remain and the end of the sentence is lost.
        if (expected.size() > 255) expected.resize(255);
        EXPECT_EQ(Run(c.line), Lines{expected}) << c.line;
    }
    for (const char* name : {"sv_texturename", "sv_scriptortexturename", "sv_emotiontexturename"})
        EXPECT_EQ(*FindConsoleVariable(name), "default") << name;
    for (int id : {1, 11, 21, 22, 31, 34}) EXPECT_NE(formManager->Textures().GetTexture(id), nullptr) << id;
    // Texture 5 belongs to "alt", which the first case also named: it must not have been loaded on
    // the way to the failure.
    EXPECT_EQ(formManager->Textures().GetTexture(5), nullptr);
    EXPECT_EQ(formManager->LookupAlias(kEmotionKind, 0, "joy"), 31);
    EXPECT_EQ(F(kTextureKind, 0)->currentTexture, 1);
    EXPECT_EQ(F(kScriptorKind, 0)->currentTexture, 21);
}

TEST_F(CharactersTest, HookWindowsHearTextureChangesUntilPruned) {
    LoadDefaultCharacter();
    const platform::WindowHandle gone = Null().AddForeignWindow();
    const platform::WindowHandle kept = Null().AddForeignWindow();
    EXPECT_EQ(Run("registerhookhwnd texture 0 " + std::to_string(gone)),
              Lines{" -> Registered texture0 THook for HWND " + std::to_string(gone) + "."});
    // Character 9 doesn't exist, and the registration lands on character 0, as the hook list
    // checked at the end shows.
    Run("registerhookhwnd texture 9 " + std::to_string(kept));
    Run("registerhookhwnd emotion 0 " + std::to_string(kept));
    EXPECT_EQ(Run("registerhookhwnd balloon 0 1"), Lines{" -> Failure."});
    // The window goes away while its hook is still registered, so the script below plays with a
    // dead entry in the list.
    Null().RemoveForeignWindow(gone);

    Run("say <t,smile><e,joy>");
    formManager->PlaybackStep();
    int changes = 0;
    // Counts just the texture message, whatever else the window may have received.
    for (const auto& m : Null().ForeignMessages(kept)) changes += m.msg == kTextureChangedMessage;
    EXPECT_EQ(changes, 2) << "one from the character, one from its emotion";

    formManager->PruneHooks();
    using List = std::vector<platform::WindowHandle>;
    EXPECT_EQ(F(kTextureKind, 0)->hookWindows, (List{kept}));
    EXPECT_EQ(F(kEmotionKind, 0)->hookWindows, (List{kept}));
    // Pruning again must leave the living window in place.
    formManager->PruneHooks();
    EXPECT_EQ(F(kTextureKind, 0)->hookWindows, (List{kept}));
}

TEST_F(CharactersTest, ThePlayerOnRealTicks) {
    LoadDefaultCharacter();
    Run("sv_scriptorautohidetime 300");
    Form* tavi = F(kTextureKind, 0);
    Form* balloon = F(kScriptorKind, 0);
    Form* kitBalloon = F(kScriptorKind, 1);
    Form* joy = F(kEmotionKind, 0);
    StartTicks();
    // 20 characters on two lines, an emotion and a speaker change.
    Run("say 'abcdefghij<n><e,joy>klmnopqrs<c,1>t'");
    // Remembers where the log stands after the command's own echo, so that whatever playback adds
    // can be told apart at the end.
    const size_t logged = log_.size();
    const auto start = std::chrono::steady_clock::now();
    // Character 1's balloon appears with its first letter, the last of the script, so by then
    // everything before it has been played.
    ASSERT_TRUE(RunUntil([&] { return State(kitBalloon).visible; }));
    const auto played = std::chrono::steady_clock::now() - start;
    // Twenty characters at 50 ms take about a second; half of that is asked for, which leaves room
    // for uneven ticks.
    EXPECT_GE(played, std::chrono::milliseconds(500)) << "one character per tick";
    // The line break moved the pen down to 13, and the nine letters after it advanced it 6 pixels
    // each, to 54. The other balloon holds one letter, hence 6.
    EXPECT_EQ(balloon->penY, 13);
    EXPECT_EQ(balloon->penX, 9 * 6);
    EXPECT_EQ(kitBalloon->penX, 6);
    EXPECT_TRUE(State(balloon).visible);
    EXPECT_TRUE(State(tavi).visible);
    EXPECT_TRUE(State(F(kTextureKind, 1)).visible);
    EXPECT_EQ(joy->currentTexture, 31);
    EXPECT_EQ(joy->currentAlias, "joy");
    const platform::Point body = TopLeft(tavi);
    // The emotion is placed relative to its character's top left corner, 146 to the right and 12
    // down.
    EXPECT_EQ(TopLeft(joy), (platform::Point{body.x + 146, body.y + 12}));
    EXPECT_EQ(State(balloon).picture.width, 400);

    // The overlay hides itself two seconds after it showed; the balloons once the script
    // has ended and the auto-hide time has passed.
    ASSERT_TRUE(RunUntil([&] { return !State(balloon).visible && !State(kitBalloon).visible; }));
    EXPECT_TRUE(State(tavi).visible) << "playback never hides a character";
    ASSERT_TRUE(RunUntil([&] { return !State(joy).visible; }));
    // Measured from the start of the script, before the emotion showed, and with 100 ms of slack
    // below the two seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(Lines(log_.begin() + static_cast<long>(logged), log_.end()), Lines{}) << "playback logs nothing";
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    // The old value is copied before the new one is set, because the pointer from getenv may not
    // survive the change. The name is kept as a pointer, so it has to outlive the object; a
    // literal does.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(name, value.c_str());
    }
    // A variable that did not exist before is removed again, not left empty.
    ~ScopedVariable() { Set(name_, old_ ? old_->c_str() : nullptr); }

private:
    static void Set(const char* name, const char* value) {
#ifdef _WIN32
        // On Windows, setting an empty value removes the variable, so null and "" come to the same
        // there.
        _putenv_s(name, value ? value : "");
#else
        if (value) setenv(name, value, 1);
        else unsetenv(name);
#endif
    }
    // Not a copy: see the constructor.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(CharactersTest, TheShippedStartFileGreetsAndItsMenuWorks) {
    // Start at login writes into the config folder (on Windows a registry key): the test's own.
    ScopedVariable config("XDG_CONFIG_HOME", (dir_ / "config").string());
#ifdef _WIN32
    // A random number in the key keeps runs at the same time apart. The registry object is
    // declared before the override that points to it, so it is destroyed after it.
    const auto registry =
        platform::RegistryStartAtLogin("Software\\tavik-test\\characters-" + std::to_string(std::random_device{}()));
    platform::ServiceOverride registryInUse(&platform::ServiceTable::startAtLogin, registry.get());
#endif
    // Asked for once the test's own place is in force; the messages below name this entry.
    const std::string entry = platform::StartAtLoginEntry();
    LoadDefaultCharacter();
    // Copied in after the program has started, so the file runs when it is called below and not
    // before.
    fs::copy(fs::path(TAVIK_TEST_DATA) / ".." / ".." / "autoexec.txt", dir_ / "autoexec.txt");
    Run("call autoexec.txt");
    formManager->PlaybackStep();
    EXPECT_TRUE(State(kScriptorKind, 0).visible) << "a greeting at start";
    EXPECT_EQ(F(kTextureKind, 0)->currentAlias, "smile");

    Form* tavi = F(kTextureKind, 0);
    Deliver(tavi, platform::kWmRButtonDown, 0, Point16(100, 100));
    // Collects the IDs by caption, so the test doesn't depend on the order of the menu. Separators
    // are left out, which leaves eight items.
    std::map<std::string, uint32_t> ids;
    for (const auto& item : Null().LastMenu().items)
        if (!item.separator) ids[item.caption] = item.id;
    ASSERT_EQ(ids.size(), 8u);
    // Chooses an item from a known state: the running script is broken off and the balloons are
    // hidden, so a balloon seen afterwards comes from the item. The log is cleared last, so the
    // returned copy holds the item's own lines.
    auto choose = [&](const std::string& caption) {
        EXPECT_TRUE(ids.count(caption)) << caption;
        Run("break");
        formManager->HideScriptorForms();
        log_.clear();
        Null().ChooseMenuItem(ids[caption]);
        formManager->PlaybackStep();
        return log_;
    };
    EXPECT_EQ(choose("Say hello").front().rfind("say '<t,smile>Hello there!", 0), 0u);
    EXPECT_TRUE(State(kScriptorKind, 0).visible);
    choose("Surprise me");
    EXPECT_EQ(tavi->currentAlias, "surprised");
    EXPECT_TRUE(State(kEmotionKind, 0).visible);

    // Compared with the state before, because the item switches the console and either state may
    // be the first.
    const bool console = State(ConsoleOutputForm()).visible;
    EXPECT_EQ(choose("Show or hide the console"), Lines{"hide"});
    EXPECT_NE(State(ConsoleOutputForm()).visible, console);
    F(kTextureKind, 1)->Move(0, 0);
    EXPECT_EQ(choose("Move home"), Lines{"home"});
    EXPECT_EQ(TopLeft(F(kTextureKind, 1)), (platform::Point{1920 - 360, 1080 - 185}));
    Run("say 'a long script'");
    log_.clear();
    // Chosen directly, since the helper would itself break the script before the item had a chance
    // to.
    Null().ChooseMenuItem(ids["Quiet"]);
    EXPECT_EQ(log_, (Lines{"break", " -> Broken."}));
    EXPECT_FALSE(Null().QuitRequested());

    // Speak aloud switches sv_speech, which its check mark shows.
    auto speakAloud = [&] {
        Deliver(tavi, platform::kWmRButtonDown, 0, Point16(100, 100));
        for (const auto& item : Null().LastMenu().items)
            if (item.caption == "Speak aloud") return item;
        return platform::MenuItem{};
    };
    EXPECT_TRUE(speakAloud().checkable);
    EXPECT_FALSE(speakAloud().checked);
    EXPECT_EQ(choose("Speak aloud"), (Lines{"speech", " -> Speak aloud: on."}));
    EXPECT_EQ(CVar(Sv::Speech), "1");
    EXPECT_TRUE(speakAloud().checked);
    EXPECT_EQ(choose("Speak aloud"), (Lines{"speech", " -> Speak aloud: off."}));
    EXPECT_FALSE(speakAloud().checked);

    // Start at login switches the entry; its check mark shows the state each time the menu
    // opens.
    auto startAtLogin = [&] {
        Deliver(tavi, platform::kWmRButtonDown, 0, Point16(100, 100));
        for (const auto& item : Null().LastMenu().items)
            if (item.caption == "Start at login") return item;
        return platform::MenuItem{};
    };
    EXPECT_TRUE(startAtLogin().checkable);
    EXPECT_FALSE(startAtLogin().checked);
    // The mark, the logged text and the platform's own answer have to agree after each switch.
    EXPECT_EQ(choose("Start at login"), (Lines{"startatlogin", " -> Start at login: on, '" + entry + "'."}));
    EXPECT_TRUE(platform::StartsAtLogin());
    EXPECT_TRUE(startAtLogin().checked);
    EXPECT_EQ(choose("Start at login"), (Lines{"startatlogin", " -> Start at login: off."}));
    EXPECT_FALSE(platform::StartsAtLogin());
    EXPECT_FALSE(startAtLogin().checked);
#ifndef _WIN32
    // An entry that the desktop's settings switched off shows no check mark, and choosing
    // the item switches it on.
    test_support::WriteBytes(entry, platform::AutostartEntryText(platform::ExecutablePath()) + "Hidden=true\n");
    EXPECT_FALSE(startAtLogin().checked);
    EXPECT_EQ(choose("Start at login"), (Lines{"startatlogin", " -> Start at login: on, '" + entry + "'."}));
    EXPECT_TRUE(startAtLogin().checked);
    EXPECT_EQ(test_support::ReadBytes(entry).find("Hidden"), std::string::npos);
#endif
    // Comes last because it asks the whole program to end; the earlier check that no quit was
    // requested shows that the request comes from this item.
    choose("Quit");
    EXPECT_TRUE(Null().QuitRequested());
}

}  // namespace
