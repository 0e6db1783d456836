// The form window base on a recording display: construction and profiles, alpha and
// colours, textures and their shapes, balloon text, the line buffer, dragging with
// forwarding to hook windows, and the hide timer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "base/profile_file.h"
#include "display/form.h"
#include "display/texture.h"
#include "platform/timer.h"
#include "support/paths.h"
#include "test_display.h"
#include "test_support.h"
#include "tests/unit/test_pictures.h"

using platform::kWmClose;
using platform::kWmLButtonDown;
using platform::kWmLButtonUp;
using platform::kWmMouseMove;
using platform::kWmPaint;
using platform::kWmRButtonDown;

namespace {

constexpr uint32_t M = 0xFF00FF;

// One-shot timers that fire only when the test runs their callbacks, from a thread of the
// test's own as a timer thread would. A killed timer's callback can still be run: that is a
// callback already under way when Kill came.
class ManualTimers : public platform::TimerService {
public:
    uint32_t StartPeriodic(uint32_t, Callback) override { return 0; }
    void SetPaused(uint32_t, bool) override {}
    uint32_t StartOneShot(uint32_t delayMs, Callback callback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t id = next_++;
        callbacks_[id] = std::move(callback);
        delays[id] = delayMs;
        return id;
    }
    void Kill(uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        killed.push_back(id);
    }
    void Shutdown() override {}
    std::thread FireOnThread(uint32_t id) {
        Callback callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = callbacks_.at(id);
        }
        return std::thread(callback);
    }
    void Fire(uint32_t id) { FireOnThread(id).join(); }
    uint32_t Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_ - 1;
    }

    std::map<uint32_t, uint32_t> delays;
    std::vector<uint32_t> killed;

private:
    std::mutex mutex_;
    uint32_t next_ = 1;
    std::map<uint32_t, Callback> callbacks_;
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tavik-form-test-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_ / "profile");
        OverrideProgramDirectory(dir_.string() + platform::PathSeparator());
        SetTextureLogHook([](const std::string&) {});
        SetFormTimerService(&timers_);
    }
    void TearDown() override {
        SetFormTimerService(nullptr);
        SetTextureLogHook(nullptr);
        OverrideProgramDirectory("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::unique_ptr<Form> MakeForm(const std::string& name = "Texture0", DibController* textures = nullptr,
                                   bool showLines = false) {
        return std::make_unique<Form>(name, platform::WindowProc{}, 400, 400, 30, 40, textures, showLines);
    }
    test_display::WindowRecord& WindowOf(const Form& form) { return display_.At(form.Window()); }

    // Loads a picture (rows of '.' magenta, 'r' red, 'g' green, 'b' blue) into a slot.
    void Load(DibController& textures, int id, std::vector<std::string> rows) {
        pngtest::Picture p;
        p.width = static_cast<int>(rows[0].size());
        p.height = static_cast<int>(rows.size());
        for (const auto& row : rows)
            for (char c : row) {
                const uint32_t rgb = c == '.' ? M : c == 'r' ? 0xFF0000u : c == 'g' ? 0x00FF00u : 0x0000FFu;
                p.samples.insert(p.samples.end(), {rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF});
            }
        const std::string path = (dir_ / ("t" + std::to_string(id) + ".png")).string();
        ASSERT_TRUE(pngtest::WriteFile(path, pngtest::Encode(p)));
        textures.LoadTexture(id, path);
        ASSERT_TRUE(textures.HasTexture(id));
    }

    // Profiles are read and written by the core's ProfileFile; without a working one in
    // this build the profile cases cannot be checked.
    bool ProfilesWork() {
        {
            ProfileFile probe("profile/probe.txt");
            probe.SetInt("k", 17);
            probe.Save();
        }
        ProfileFile again("profile/probe.txt");
        return again.GetInt("k", 0) == 17;
    }

    test_display::Scope scope_;
    test_display::Display& display_ = scope_.display;
    ManualTimers timers_;
    std::filesystem::path dir_;
};

bool AllPixelsAre(const platform::Image& image, uint32_t rgb) {
    for (uint32_t p : image.pixels)
        if (p != rgb) return false;
    return true;
}

}  // namespace

TEST_F(FormTest, StartsHiddenAtTheDefaultPlaceWithDefaults) {
    auto form = MakeForm("Scriptor1");
    ASSERT_NE(form->Window(), 0u);
    const test_display::WindowRecord& w = WindowOf(*form);
    EXPECT_EQ(w.desc.name, "Scriptor1");
    EXPECT_EQ(form->WindowRect(), (platform::Rect{30, 40, 430, 440}));
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(w.opacityCalls, 0);
    EXPECT_EQ(form->Alpha(), 255);
    EXPECT_EQ(form->BackColor(), 0u);
    EXPECT_EQ(form->FontColor(), 0x00FF00u);
    EXPECT_EQ(form->Surface().width, 400);
    EXPECT_EQ(form->Surface().height, 400);
    EXPECT_TRUE(AllPixelsAre(form->Surface(), 0));
    for (int k = 0; k < kFormLines; ++k) EXPECT_EQ(form->Line(k), "--------");
    EXPECT_EQ(form->currentTexture, -1);
    EXPECT_EQ(form->penX, 0);
    EXPECT_EQ(form->penY, 0);
    EXPECT_NE(form->Profile().Path().find(test_support::Native("profile/Scriptor1.txt")), std::string::npos);
}

TEST_F(FormTest, ProfileGivesPlaceAlphaAndColoursAndSaveSettingsWritesThemBack) {
    ASSERT_TRUE(ProfilesWork()) << "a profile file written here does not read back";
    {
        ProfileFile profile("profile/Console.txt");
        profile.SetInt("alpha", 384);
        profile.SetInt("backcolor", 0x00332211);
        profile.SetInt("fontcolor", 123);
        profile.Save();
    }
    {
        auto form = MakeForm("Console");
        EXPECT_EQ(form->WindowRect().left, 30);  // no "left" or "top": the default place
        EXPECT_EQ(form->WindowRect().top, 40);
        EXPECT_EQ(form->Alpha(), 128);  // low 8 bits
        EXPECT_EQ(WindowOf(*form).opacity, 128);
        EXPECT_EQ(form->BackColor(), 0x00332211u);
        EXPECT_EQ(form->FontColor(), 123u);
        EXPECT_TRUE(AllPixelsAre(form->Surface(), 0x112233));
        form->Move(120, -5);
        form->SaveSettings();
    }
    ProfileFile saved("profile/Console.txt");
    EXPECT_EQ(saved.GetInt("left", -1), 120);
    EXPECT_EQ(saved.GetInt("top", -1), -5);
    EXPECT_EQ(saved.GetInt("alpha", -1), 128);
    EXPECT_EQ(saved.GetInt("backcolor", -1), 0x00332211);
    EXPECT_EQ(saved.GetInt("fontcolor", -1), 123);
    // The saved place is where the next form opens.
    auto again = MakeForm("Console");
    EXPECT_EQ(again->WindowRect(), (platform::Rect{120, -5, 520, 395}));
    // A form without a profile writes its defaults.
    MakeForm("Emotion0")->SaveSettings();
    ProfileFile fresh("profile/Emotion0.txt");
    EXPECT_EQ(fresh.GetInt("left", -1), 30);
    EXPECT_EQ(fresh.GetInt("top", -1), 40);
    EXPECT_EQ(fresh.GetInt("alpha", -1), 255);
    EXPECT_EQ(fresh.GetInt("backcolor", -1), 0);
    EXPECT_EQ(fresh.GetInt("fontcolor", -1), 65280);
}

TEST_F(FormTest, SetAlphaUsesTheLowEightBitsAndSkipsUnchangedValues) {
    auto form = MakeForm();
    const test_display::WindowRecord& w = WindowOf(*form);
    struct Step {
        int alpha;
        int expectAlpha;
        int expectCalls;  // opacity calls so far
    } steps[] = {{255, 255, 0}, {128, 128, 1}, {128, 128, 1}, {255, 255, 2}, {384, 128, 3}, {-1, 255, 4}, {0x1FF, 255, 4}, {0, 0, 5}};
    for (const auto& s : steps) {
        form->SetAlpha(s.alpha);
        EXPECT_EQ(form->Alpha(), s.expectAlpha) << s.alpha;
        EXPECT_EQ(w.opacity, s.expectAlpha) << s.alpha;
        EXPECT_EQ(w.opacityCalls, s.expectCalls) << s.alpha;
    }
}

TEST_F(FormTest, BackColourFillsTheSurfaceOnlyWhenRedrawn) {
    auto form = MakeForm();
    const int presents = WindowOf(*form).presents;
    form->SetBackColor(0x000000FF);  // red as COLORREF
    EXPECT_TRUE(AllPixelsAre(form->Surface(), 0));
    EXPECT_EQ(WindowOf(*form).presents, presents);
    form->Redraw();
    EXPECT_TRUE(AllPixelsAre(form->Surface(), 0xFF0000));
    EXPECT_EQ(WindowOf(*form).presents, presents + 1);
    EXPECT_TRUE(AllPixelsAre(WindowOf(*form).lastPicture, 0xFF0000));
}

TEST_F(FormTest, SetTextureShapesTheWindowAndPaintsThePicture) {
    DibController textures;
    Load(textures, 3, {"r.gb", "bbbb"});
    Load(textures, 4, {"gg", ".g"});
    auto form = MakeForm("Texture0", &textures);
    form->SetBackColor(0x00808080);
    form->RedrawBackground();
    const test_display::WindowRecord& w = WindowOf(*form);

    form->SetTexture(3);
    EXPECT_EQ(form->currentTexture, 3);
    EXPECT_EQ(w.shape, (std::vector<platform::Rect>{{0, 0, 1, 1}, {2, 0, 4, 1}, {0, 1, 4, 2}}));
    EXPECT_EQ(w.presents, 1);
    const platform::Image& shown = w.lastPicture;
    EXPECT_EQ(shown.Row(0)[0], 0xFF0000u);
    EXPECT_EQ(shown.Row(0)[1], M);
    EXPECT_EQ(shown.Row(1)[3], 0x0000FFu);
    EXPECT_EQ(shown.Row(0)[4], 0x808080u);  // outside the picture: what was there
    EXPECT_EQ(shown.Row(2)[0], 0x808080u);

    // Switching shapes once per change of texture; the same texture again only repaints.
    form->SetTexture(4);
    EXPECT_EQ(w.shape, (std::vector<platform::Rect>{{0, 0, 2, 1}, {1, 1, 2, 2}}));
    form->SetTexture(4);
    EXPECT_EQ(w.shapeCalls, 2);
    EXPECT_EQ(w.presents, 3);
    // A reloaded slot has a new shape.
    Load(textures, 4, {"g.", "gg"});
    form->SetTexture(4);
    EXPECT_EQ(w.shapeCalls, 3);
    EXPECT_EQ(w.shape, (std::vector<platform::Rect>{{0, 0, 1, 1}, {0, 1, 2, 2}}));

    // An emptied slot leaves the ID set; the form then paints its back colour.
    textures.ClearTextures();
    form->Redraw();
    EXPECT_EQ(form->currentTexture, 4);
    EXPECT_TRUE(AllPixelsAre(w.lastPicture, 0x808080));
}

// A form that shows nothing but its texture on black gives the window a copy of the
// texture alone instead of a whole surface; inside its shape the window shows what the
// surface holds, whatever came before.
TEST_F(FormTest, ATextureShownAloneLooksAsItWouldOnTheSurface) {
    DibController textures;
    Load(textures, 1, {"rrrr", "r..r", "rrrr"});
    Load(textures, 2, {"gg", "g."});
    Load(textures, 3, {"bbbbb", "b.bbb", "bbbbb", "bbbbb"});
    struct Case {
        const char* what;
        uint32_t back;          // COLORREF drawn before the textures
        std::vector<int> ids;   // textures set in turn
        bool balloonChar;       // a balloon character drawn last
        bool alone;             // the window is given the texture alone
    } cases[] = {
        {"one texture", 0, {1}, false, true},
        {"then a larger one", 0, {1, 3}, false, true},
        {"a smaller one after a larger", 0, {3, 2}, false, false},
        {"back and forth", 0, {1, 3, 1, 3}, false, false},
        {"on a back colour", 0x000080, {1}, false, false},
        {"with text drawn", 0, {1}, true, false},
    };
    for (const int scale : {1, 2}) {
        for (const Case& c : cases) {
            display_.SetScale(scale);
            auto form = MakeForm("Texture0", &textures);
            if (c.back != 0) {
                form->SetBackColor(c.back);
                form->RedrawBackground();
            }
            for (int id : c.ids) form->SetTexture(id);
            if (c.balloonChar) form->DrawBalloonChar("A");
            const test_display::WindowRecord& w = WindowOf(*form);
            const platform::Image shown = w.lastPicture;
            const Texture& last = *textures.GetTexture(c.ids.back());
            EXPECT_EQ(shown.width == last.Width() * scale && shown.height == last.Height() * scale, c.alone)
                << c.what << " at scale " << scale;
            const platform::Image& surface = form->Surface();
            for (const platform::Rect& r : w.shape)  // in units; the pictures in device pixels
                for (int y = r.top * scale; y < r.bottom * scale; ++y)
                    for (int x = r.left * scale; x < r.right * scale; ++x) {
                        // The window is black outside a smaller picture.
                        const uint32_t onWindow = x < shown.width && y < shown.height ? shown.Row(y)[x] : 0;
                        ASSERT_EQ(onWindow, surface.Row(y)[x]) << c.what << " at " << x << "," << y << " scale " << scale;
                    }
            // Made for the look at it, the surface is what the window is given from then on.
            form->Repaint();
            EXPECT_EQ(w.lastPicture.pixels, surface.pixels) << c.what << " at scale " << scale;
        }
    }
}

TEST_F(FormTest, SetTextureIgnoresIdsWithoutATexture) {
    DibController textures;
    Load(textures, 0, {"rg"});
    auto form = MakeForm("Texture1", &textures);
    form->SetTexture(0);
    auto bare = MakeForm("Console");
    for (Form* f : {form.get(), bare.get()}) {
        const test_display::WindowRecord& w = WindowOf(*f);
        const int before = f->currentTexture, shapes = w.shapeCalls, presents = w.presents;
        for (int id : {1024, -1, 9, 0x7FFFFFFF}) {
            f->SetTexture(id);
            EXPECT_EQ(f->currentTexture, before) << id;
            EXPECT_EQ(w.shapeCalls, shapes) << id;
            EXPECT_EQ(w.presents, presents) << id;
        }
    }
    bare->SetTexture(0);  // no texture table
    EXPECT_EQ(bare->currentTexture, -1);
}

TEST_F(FormTest, DrawTextureAtPaintsOnTheWindowClippedToTheShiftedRegion) {
    DibController textures;
    Load(textures, 3, {"r.gb", "bbbb"});
    auto form = MakeForm("Emotion0", &textures);
    const platform::Image before = form->Surface();
    form->DrawTextureAt(3, 5, 7);
    ASSERT_EQ(display_.presentAt.size(), 1u);
    const test_display::PresentAtCall& call = display_.presentAt[0];
    EXPECT_EQ(call.window, form->Window());
    EXPECT_EQ(call.x, 5);
    EXPECT_EQ(call.y, 7);
    EXPECT_EQ(call.width, 4);
    EXPECT_EQ(call.height, 2);
    EXPECT_EQ(call.clip, (std::vector<platform::Rect>{{5, 7, 6, 8}, {7, 7, 9, 8}, {5, 8, 9, 9}}));
    EXPECT_EQ(form->Surface().pixels, before.pixels);
    EXPECT_FALSE(WindowOf(*form).hasShape);

    const int presents = WindowOf(*form).presents;
    form->DrawTextureAt(-1, 5, 7);  // repaint instead
    EXPECT_EQ(WindowOf(*form).presents, presents + 1);
    form->DrawTextureAt(1024, 0, 0);
    form->DrawTextureAt(8, 0, 0);
    EXPECT_EQ(display_.presentAt.size(), 1u);
    EXPECT_EQ(WindowOf(*form).presents, presents + 1);
}

TEST_F(FormTest, AtScaleTwoTheSurfaceIsInDevicePixelsAndEverythingElseInUnits) {
    display_.SetScale(2);
    DibController textures;
    Load(textures, 3, {"r.gb", "bbbb"});
    auto body = MakeForm("Texture0", &textures);
    body->SetTexture(3);
    const test_display::WindowRecord& w = WindowOf(*body);
    EXPECT_EQ(w.desc.width, 400);
    EXPECT_EQ(w.shape, (std::vector<platform::Rect>{{0, 0, 1, 1}, {2, 0, 4, 1}, {0, 1, 4, 2}}));
    // Each pixel of the picture is a 2 x 2 square of the surface.
    const platform::Image& shown = body->Surface();
    ASSERT_EQ(shown.width, 800);
    ASSERT_EQ(shown.height, 800);
    const char* rows[] = {"rr..ggbb0", "rr..ggbb0", "bbbbbbbb0", "bbbbbbbb0", "000000000"};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            const char c = rows[y][x];
            const uint32_t want = c == 'r' ? 0xFF0000u : c == 'g' ? 0x00FF00u : c == 'b' ? 0x0000FFu : c == '.' ? M : 0;
            EXPECT_EQ(shown.Row(y)[x], want) << x << "," << y;
        }

    body->DrawTextureAt(3, 5, 7);
    ASSERT_EQ(display_.presentAt.size(), 1u);
    EXPECT_EQ(display_.presentAt[0].x, 5);
    EXPECT_EQ(display_.presentAt[0].width, 8);
    EXPECT_EQ(display_.presentAt[0].height, 4);
    EXPECT_EQ(display_.presentAt[0].clip, (std::vector<platform::Rect>{{5, 7, 6, 8}, {7, 7, 9, 8}, {5, 8, 9, 9}}));

    // Text at twice the size and place; the pen and the lines' places stay in units.
    auto balloon = MakeForm("Scriptor0");
    auto console = MakeForm("Console", nullptr, true);
    display_.texts.clear();
    balloon->DrawBalloonChar("a");
    console->AddLine("hello");
    ASSERT_EQ(display_.texts.size(), 2u);
    EXPECT_EQ(balloon->penX, 6);
    for (const test_display::TextCall& text : display_.texts) {
        EXPECT_EQ(text.x, 20) << text.text;
        EXPECT_EQ(text.y, 20) << text.text;
        EXPECT_EQ(text.style.pixelHeight, 24) << text.text;
    }
}

TEST_F(FormTest, BalloonCharactersAdvanceThePenAndWrapAt300) {
    struct Case {
        const char* what;
        std::string ch;
        int perLine;
    } cases[] = {{"one-byte", "a", 50}, {"two-byte", "\x82\xa0", 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto form = MakeForm("Scriptor0");
        display_.texts.clear();
        const int bytes = static_cast<int>(c.ch.size());
        for (int i = 0; i < c.perLine - 1; ++i) form->DrawBalloonChar(c.ch);
        EXPECT_EQ(form->penX, 6 * bytes * (c.perLine - 1));
        EXPECT_EQ(form->penY, 0);
        form->DrawBalloonChar(c.ch);
        EXPECT_EQ(form->penX, 0);
        EXPECT_EQ(form->penY, 13);
        form->DrawBalloonChar(c.ch);
        EXPECT_EQ(WindowOf(*form).presents, c.perLine + 1);  // one repaint per character

        ASSERT_EQ(display_.texts.size(), static_cast<size_t>(c.perLine + 1));
        for (int i = 0; i < c.perLine; ++i) {
            EXPECT_EQ(display_.texts[i].x, 10 + 6 * bytes * i);
            EXPECT_EQ(display_.texts[i].y, 10);
        }
        const test_display::TextCall& next = display_.texts.back();
        EXPECT_EQ(next.x, 10);
        EXPECT_EQ(next.y, 23);
        EXPECT_EQ(next.text, c.ch);
        EXPECT_EQ(next.style.face, platform::FontFace::Gothic);
        EXPECT_EQ(next.style.pixelHeight, 12);
        EXPECT_EQ(next.style.textColor, 0x000000u);
        EXPECT_EQ(next.style.backColor, 0xFFFFFFu);
        EXPECT_TRUE(next.style.opaque);
        EXPECT_EQ(WindowOf(*form).lastPicture.Row(24)[10], 0xFFFFFFu);  // a white cell

        // ClearText puts the background back and the pen home, without a repaint.
        const int presents = WindowOf(*form).presents;
        form->ClearText();
        EXPECT_EQ(form->penX, 0);
        EXPECT_EQ(form->penY, 0);
        EXPECT_TRUE(AllPixelsAre(form->Surface(), 0));
        EXPECT_EQ(WindowOf(*form).presents, presents);
    }
}

TEST_F(FormTest, LineBufferDrawsOnlyWrittenLinesFromTheTop) {
    auto console = MakeForm("Console", nullptr, true);
    console->SetFontColor(0x0000FF);
    display_.texts.clear();
    console->AddLine("hello");
    EXPECT_EQ(console->Line(26), "hello");
    EXPECT_EQ(console->Line(25), "--------");
    ASSERT_EQ(display_.texts.size(), 1u);
    EXPECT_EQ(display_.texts[0].x, 10);
    EXPECT_EQ(display_.texts[0].y, 10);
    EXPECT_EQ(display_.texts[0].text, "hello");
    EXPECT_EQ(display_.texts[0].style.face, platform::FontFace::ProportionalGothic);
    EXPECT_EQ(display_.texts[0].style.textColor, 0x0000FFu);
    EXPECT_FALSE(display_.texts[0].style.opaque);
    EXPECT_EQ(WindowOf(*console).presents, 1);
    EXPECT_EQ(WindowOf(*console).lastPicture.Row(10)[10], 0xFF0000u);

    // 28 more lines: the oldest leave, placeholders take no room, order is kept.
    for (int i = 0; i < 28; ++i) console->AddLine(i == 20 ? "--------" : "line " + std::to_string(i));
    display_.texts.clear();
    console->Redraw();
    ASSERT_EQ(display_.texts.size(), 26u);
    for (size_t k = 0; k < display_.texts.size(); ++k) EXPECT_EQ(display_.texts[k].y, 10 + 14 * static_cast<int>(k));
    EXPECT_EQ(display_.texts.front().text, "line 1");
    EXPECT_EQ(display_.texts[18].text, "line 19");
    EXPECT_EQ(display_.texts[19].text, "line 21");
    EXPECT_EQ(display_.texts.back().text, "line 27");

    // Forms without the line buffer keep the lines but draw none.
    auto balloon = MakeForm("Scriptor0");
    display_.texts.clear();
    balloon->AddLine("quiet");
    EXPECT_EQ(balloon->Line(26), "quiet");
    EXPECT_TRUE(display_.texts.empty());
    EXPECT_EQ(WindowOf(*balloon).presents, 1);
}

TEST_F(FormTest, DragMovesByCursorMinusAnchorAndHooksGetEveryMessage) {
    Form* form = nullptr;
    std::vector<std::pair<uint32_t, bool>> handledLog;
    auto proc = [&](uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        bool handled = false;
        const intptr_t result = form->CommonMessage(msg, wParam, lParam, handled);
        handledLog.push_back({msg, handled});
        return result;
    };
    auto owned = std::make_unique<Form>("Texture0", proc, 400, 400, 30, 40, nullptr, false);
    form = owned.get();
    form->hookWindows = {77, 88, 77};
    const platform::WindowHandle h = form->Window();

    struct Step {
        uint32_t msg;
        intptr_t lParam;
        platform::Point cursor;
        platform::Point expectPos;
        bool expectDragging;
    } steps[] = {
        {kWmLButtonDown, platform::MakePointParam(5, 7), {35, 47}, {30, 40}, true},
        {kWmMouseMove, platform::MakePointParam(6, 7), {105, 207}, {100, 200}, true},
        {kWmMouseMove, platform::MakePointParam(6, 9), {106, 209}, {101, 202}, true},
        {kWmLButtonUp, platform::MakePointParam(6, 9), {106, 209}, {101, 202}, false},
        {kWmMouseMove, platform::MakePointParam(50, 50), {300, 300}, {101, 202}, false},  // released: no move
        // A press left of the client area (captured coordinates are signed).
        {kWmLButtonDown, platform::MakePointParam(-3, 2), {98, 204}, {101, 202}, true},
        {kWmMouseMove, platform::MakePointParam(-3, 2), {10, 10}, {13, 8}, true},
        // Let go further on than the last move that came: dropped where the button is let go.
        {kWmLButtonUp, platform::MakePointParam(-3, 2), {20, 30}, {23, 28}, false},
    };
    for (const auto& s : steps) {
        display_.cursor = s.cursor;
        display_.Send(h, s.msg, 0, s.lParam);
        EXPECT_EQ(form->WindowRect().left, s.expectPos.x) << s.msg;
        EXPECT_EQ(form->WindowRect().top, s.expectPos.y) << s.msg;
        EXPECT_EQ(form->Dragging(), s.expectDragging) << s.msg;
        EXPECT_EQ(display_.captured, s.expectDragging ? h : 0u) << s.msg;
    }
    display_.Send(h, kWmRButtonDown, 1, platform::MakePointParam(2, 3));

    // Every mouse message reached each hook, in list order, as it came.
    std::vector<test_display::Posted> mouse;
    for (const auto& p : display_.posted)
        if (p.msg != platform::kWmWindowPosChanging) mouse.push_back(p);
    const size_t messages = std::size(steps) + 1;
    ASSERT_EQ(mouse.size(), 3 * messages);
    for (size_t i = 0; i < messages; ++i) {
        const uint32_t msg = i < std::size(steps) ? steps[i].msg : kWmRButtonDown;
        const intptr_t lParam = i < std::size(steps) ? steps[i].lParam : platform::MakePointParam(2, 3);
        for (size_t k = 0; k < 3; ++k) {
            const test_display::Posted& p = mouse[3 * i + k];
            EXPECT_EQ(p.window, form->hookWindows[k]) << i;
            EXPECT_EQ(p.msg, msg) << i;
            EXPECT_EQ(p.lParam, lParam) << i;
        }
    }

    // Paint repaints and close is refused; neither is forwarded or left to default processing.
    display_.posted.clear();
    handledLog.clear();
    const int presents = WindowOf(*form).presents;
    display_.Send(h, kWmPaint, 0, 0);
    display_.Send(h, kWmClose, 0, 0);
    EXPECT_EQ(WindowOf(*form).presents, presents + 1);
    EXPECT_TRUE(display_.posted.empty());
    EXPECT_EQ(handledLog, (std::vector<std::pair<uint32_t, bool>>{{kWmPaint, true}, {kWmClose, true}}));
    EXPECT_FALSE(WindowOf(*form).destroyed);
}

TEST_F(FormTest, ShowNoActivateAndHide) {
    auto form = MakeForm();
    form->ShowNoActivate();
    EXPECT_TRUE(form->IsVisible());
    EXPECT_FALSE(display_.lastShowActivated);
    form->Hide();
    EXPECT_FALSE(form->IsVisible());
    form->Hide();
    EXPECT_FALSE(form->IsVisible());
}

TEST_F(FormTest, AFormWithoutAWindowIgnoresWindowOperations) {
    display_.failCreate = true;
    DibController textures;
    Load(textures, 1, {"rg"});
    auto form = MakeForm("Texture0", &textures, true);
    EXPECT_EQ(form->Window(), 0u);
    form->SetAlpha(100);
    form->SetTexture(1);
    form->DrawTextureAt(1, 0, 0);
    form->DrawBalloonChar("a");
    form->AddLine("x");
    form->ShowNoActivate();
    form->Hide();
    form->Move(1, 2);
    form->StartHideTimer(10);
    bool handled = false;
    form->CommonMessage(kWmLButtonDown, 0, 0, handled);
    form->CommonMessage(kWmMouseMove, 0, 0, handled);
    form->SaveSettings();
    EXPECT_FALSE(form->IsVisible());
    EXPECT_EQ(form->WindowRect(), platform::Rect{});
    EXPECT_TRUE(display_.windows.empty());
    EXPECT_TRUE(display_.presentAt.empty());
    EXPECT_EQ(form->Line(26), "x");
}

TEST_F(FormTest, HideTimerPostsTheHideToTheMainLoop) {
    auto form = MakeForm("Scriptor0");
    form->ShowNoActivate();
    form->StartHideTimer(8000);
    const uint32_t id = timers_.Last();
    EXPECT_EQ(timers_.delays[id], 8000u);
    timers_.Fire(id);
    EXPECT_TRUE(form->IsVisible());  // the timer thread only posted
    EXPECT_EQ(display_.PendingTasks(), 1u);
    display_.RunTasks();
    EXPECT_FALSE(form->IsVisible());
}

TEST_F(FormTest, ANewHideTimerReplacesThePendingOne) {
    auto form = MakeForm("Scriptor0");
    form->ShowNoActivate();
    form->StartHideTimer(100);
    const uint32_t first = timers_.Last();
    form->StartHideTimer(5000);
    const uint32_t second = timers_.Last();
    EXPECT_EQ(timers_.killed, std::vector<uint32_t>{first});
    // The replaced timer's callback was already under way: its hide is dropped.
    timers_.Fire(first);
    display_.RunTasks();
    EXPECT_TRUE(form->IsVisible());
    timers_.Fire(second);
    display_.RunTasks();
    EXPECT_FALSE(form->IsVisible());
    // A form shown again after its timer fired stays visible.
    form->ShowNoActivate();
    display_.RunTasks();
    EXPECT_TRUE(form->IsVisible());
}

TEST_F(FormTest, AFormDestroyedBeforeItsTimerFiresIsLeftAlone) {
    // Fired after the destruction, fired before it with the hide still queued, and fired
    // on a timer thread while the main thread destroys the form.
    for (int round = 0; round < 40; ++round) {
        auto form = MakeForm("Emotion1");
        form->ShowNoActivate();
        form->StartHideTimer(50);
        const uint32_t id = timers_.Last();
        const platform::WindowHandle h = form->Window();
        if (round == 0) {
            form.reset();
            timers_.Fire(id);
        } else if (round == 1) {
            timers_.Fire(id);
            form.reset();
        } else {
            std::thread timer = timers_.FireOnThread(id);
            form.reset();
            timer.join();
        }
        EXPECT_NE(std::find(timers_.killed.begin(), timers_.killed.end(), id), timers_.killed.end());
        display_.RunTasks();
        EXPECT_TRUE(display_.At(h).visible);  // nothing touched the forgotten window
    }
}

TEST_F(FormTest, HideTimerOnTheRealTimerService) {
    std::unique_ptr<platform::TimerService> real = platform::CreateTimerService();
    ASSERT_TRUE(real) << "no timer service";
    SetFormTimerService(real.get());
    auto form = MakeForm("Scriptor1");
    auto doomed = MakeForm("Emotion1");
    form->ShowNoActivate();
    doomed->ShowNoActivate();
    form->StartHideTimer(20);
    doomed->StartHideTimer(20);
    doomed.reset();
    EXPECT_TRUE(test_support::WaitFor([&] {
        display_.RunTasks();
        return !form->IsVisible();
    })) << "the hide timer never hid the form";
    SetFormTimerService(nullptr);
    real->Shutdown();
    display_.RunTasks();
}
