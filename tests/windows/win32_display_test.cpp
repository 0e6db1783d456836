// The win32 display backend on real windows (under Wine with an X server in CI): the
// contract every backend keeps, and what the system itself then sees of our windows: their
// styles and classes, regions, opacity, pixels, text from code page 932 bytes, the edit
// line's keys, moves from outside, hook windows of other programs, hot keys and menus.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/win32/win32_display.h"
#include "tests/contract/display_contract.h"

using namespace platform;

namespace {

HWND H(WindowHandle w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }

struct Received {
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

class Win32DisplayTest : public testing::Test {
protected:
    void SetUp() override {
        display = CreateWin32Display();
        ASSERT_NE(display, nullptr);
    }

    // A window whose procedure records what it receives (painting draws `picture`).
    WindowHandle Open(const std::string& name, int x, int y, int w, int h, bool editLine = false) {
        WindowSpec desc;
        desc.name = name;
        desc.x = x;
        desc.y = y;
        desc.width = w;
        desc.height = h;
        desc.editLine = editLine;
        desc.takesFocus = editLine;
        auto self = std::make_shared<WindowHandle>(0);
        *self = display->OpenWindow(desc, [this, self](uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            if (msg == kWmPaint && *self && !picture.pixels.empty()) display->Present(*self, picture);
            if (msg == kWmKeyDown) return keyResult(static_cast<uint32_t>(wParam));
            if (msg == kWmWindowPosChanging) {
                auto* pos = reinterpret_cast<WindowPos*>(lParam);
                received.push_back({msg, 0, MakePointParam(pos->x, pos->y)});
                if (pos->x < 0) pos->x = 0;  // keeps the window on the screen
                return 0;
            }
            received.push_back({msg, wParam, lParam});
            return 0;
        });
        return *self;
    }

    // Handles the main thread's messages for a while.
    void Pump(int milliseconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        MSG m;
        while (std::chrono::steady_clock::now() < deadline) {
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // between looks at the queue
        }
    }

    bool Got(uint32_t msg) const {
        for (const Received& r : received)
            if (r.msg == msg) return true;
        return false;
    }

    std::unique_ptr<Display> display;
    std::vector<Received> received;
    Image picture;
    std::function<intptr_t(uint32_t)> keyResult = [](uint32_t) -> intptr_t { return 1; };
};

TEST_F(Win32DisplayTest, KeepsTheDisplayContract) {
    const auto results = display_contract::CheckDisplayContract(*display);
    EXPECT_GE(results.size(), 10u);
    for (const auto& result : results) EXPECT_EQ(result.failure, "") << result.name;
}

// Borderless topmost tool windows of a class named after them; only the console input
// window may take the focus.
TEST_F(Win32DisplayTest, WindowsAreTopmostToolPopupsOfTheirOwnClass) {
    const WindowHandle form = Open("Texture0", 10, 20, 100, 60);
    const WindowHandle input = Open("Input", 10, 100, 400, 36, true);
    ASSERT_TRUE(form && input);
    for (WindowHandle w : {form, input}) {
        const LONG_PTR style = GetWindowLongPtrA(H(w), GWL_STYLE);
        const LONG_PTR ex = GetWindowLongPtrA(H(w), GWL_EXSTYLE);
        EXPECT_TRUE(style & WS_POPUP);
        EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME));
        EXPECT_TRUE((ex & WS_EX_TOPMOST) && (ex & WS_EX_TOOLWINDOW));
        EXPECT_EQ((ex & WS_EX_NOACTIVATE) != 0, w == form);
    }
    char name[64] = {};
    GetClassNameA(H(form), name, sizeof name);
    EXPECT_STREQ(name, "Texture0");
    EXPECT_EQ(FindWindowA("Input", nullptr), H(input));
}

// The region holds exactly the rectangles; an empty list leaves nothing of the window.
TEST_F(Win32DisplayTest, ShapesBecomeTheWindowRegion) {
    const WindowHandle w = Open("Shaped", 0, 0, 100, 100);
    display->SetShape(w, {Rect{10, 0, 30, 10}, Rect{60, 0, 90, 10}, Rect{0, 10, 100, 40}});
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetWindowRgn(H(w), region), COMPLEXREGION);
    struct Probe {
        int x, y;
        bool inside;
    } probes[] = {{10, 0, true}, {29, 9, true}, {30, 5, false}, {45, 5, false}, {89, 9, true},
                  {0, 10, true}, {99, 39, true}, {50, 40, false}, {5, 5, false}};
    for (const Probe& p : probes) EXPECT_EQ(PtInRegion(region, p.x, p.y) != 0, p.inside) << p.x << "," << p.y;

    display->SetShape(w, {});
    EXPECT_EQ(GetWindowRgn(H(w), region), NULLREGION);
    DeleteObject(region);
}

TEST_F(Win32DisplayTest, OpacityMakesALayeredWindow) {
    const WindowHandle w = Open("Faded", 0, 0, 50, 50);
    EXPECT_FALSE(GetWindowLongPtrA(H(w), GWL_EXSTYLE) & WS_EX_LAYERED);
    display->SetOpacity(w, 128);
    ASSERT_TRUE(GetWindowLongPtrA(H(w), GWL_EXSTYLE) & WS_EX_LAYERED);
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(H(w), nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 128);
    EXPECT_TRUE(flags & LWA_ALPHA);
    display->SetOpacity(w, 255);
    ASSERT_TRUE(GetLayeredWindowAttributes(H(w), nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 255);
}

// What is presented reaches the window's pixels, top row first; PresentAt paints only inside
// its clip; a repaint (the window exposed again) shows the same.
TEST_F(Win32DisplayTest, PicturesReachTheWindow) {
    picture.Resize(40, 30, 0x0000FF);                           // blue
    for (int x = 0; x < 40; ++x) picture.Row(0)[x] = 0xFF0000;  // a red top row
    const WindowHandle w = Open("Picture", 100, 100, 40, 30);
    display->Show(w, false);
    Pump(200);
    auto pixelAt = [&](int x, int y) {
        HDC dc = GetDC(H(w));
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(H(w), dc);
        return c;  // 0x00BBGGRR
    };
    EXPECT_EQ(pixelAt(5, 0), RGB(255, 0, 0));
    EXPECT_EQ(pixelAt(5, 20), RGB(0, 0, 255));

    Image green;
    green.Resize(20, 20, 0x00FF00);
    display->PresentAt(w, green, 10, 5, {Rect{10, 5, 15, 25}});
    EXPECT_EQ(pixelAt(12, 10), RGB(0, 255, 0));
    EXPECT_EQ(pixelAt(20, 10), RGB(0, 0, 255));  // outside the clip

    picture.Row(29)[39] = 0xFFFFFF;
    InvalidateRect(H(w), nullptr, FALSE);
    UpdateWindow(H(w));
    EXPECT_EQ(pixelAt(39, 29), RGB(255, 255, 255));
    EXPECT_EQ(pixelAt(12, 10), RGB(0, 0, 255));  // the procedure painted its picture again
}

// Counts the pixels of a colour in a picture's region.
int Count(const Image& image, const Rect& r, uint32_t color) {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(image.height, r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(image.width, r.right); ++x) n += image.Row(y)[x] == color;
    return n;
}

// Text from code page 932 bytes: a double-byte character is one full-width glyph of the
// fixed-pitch face, colours are COLORREFs, an opaque cell is filled and nothing is drawn
// outside it, and the pictures' top byte stays 0.
TEST_F(Win32DisplayTest, TextIsDrawnFromCodePage932) {
    TextStyle style;
    style.pixelHeight = 16;
    style.textColor = RGB(255, 0, 0);  // red as COLORREF: 0x00RRGGBB in the picture
    style.backColor = RGB(0, 0, 255);
    Image image;
    image.Resize(100, 40, 0x777777);
    const int half = display->RenderText(image, 0, 0, "A", style);
    const std::string a = "\x82\xA0";  // HIRAGANA LETTER A
    image.Resize(100, 40, 0x777777);
    const int full = display->RenderText(image, 10, 10, a, style);
    EXPECT_EQ(full, 2 * half);
    EXPECT_GE(full, 14);
    EXPECT_LE(full, 18);
    const Rect leftHalf{10, 10, 10 + full / 2, 26}, rightHalf{10 + full / 2, 10, 10 + full, 26};
    EXPECT_GT(Count(image, leftHalf, 0xFF0000), 3);
    EXPECT_GT(Count(image, rightHalf, 0xFF0000), 3);  // one glyph across the cell, not two bytes
    EXPECT_GT(Count(image, leftHalf, 0x0000FF), 10);
    EXPECT_EQ(Count(image, Rect{0, 0, 100, 10}, 0x777777), 1000);  // above the cell
    EXPECT_EQ(Count(image, Rect{0, 30, 100, 40}, 0x777777), 1000);  // below
    for (uint32_t p : image.pixels) ASSERT_EQ(p >> 24, 0u);

    style.opaque = false;
    image.Resize(100, 40, 0x777777);
    display->RenderText(image, 10, 10, a, style);
    EXPECT_EQ(Count(image, Rect{0, 0, 100, 40}, 0x0000FF), 0);

    // Cut by the picture's edges, and on an empty picture: only the advance.
    image.Resize(8, 8, 0);
    EXPECT_EQ(display->RenderText(image, -4, -4, a, style), full);
    Image none;
    EXPECT_EQ(display->RenderText(none, 0, 0, a, style), full);
}

// The procedure sees every key of the edit line first: a key it swallows types nothing.
TEST_F(Win32DisplayTest, TheEditLineAsksTheProcedureForEveryKey) {
    std::vector<uint32_t> keys;
    keyResult = [&](uint32_t vk) -> intptr_t {
        keys.push_back(vk);
        return vk == VK_TAB || vk == 'B' ? 0 : 1;
    };
    const WindowHandle w = Open("Input", 0, 0, 400, 36, true);
    HWND edit = FindWindowExA(H(w), nullptr, "Edit", nullptr);
    ASSERT_NE(edit, nullptr);
    display->Show(w, true);
    display->FocusEdit(w);
    // As the keyboard gives them: the loop's TranslateMessage makes the characters.
    for (WPARAM vk : {WPARAM{'A'}, WPARAM{VK_TAB}, WPARAM{'B'}, WPARAM{'C'}}) {
        PostMessageA(edit, WM_KEYDOWN, vk, 1);
        Pump(30);
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{'A', VK_TAB, 'B', 'C'}));
    EXPECT_EQ(display->EditText(w), "ac");
}

// A move from outside (the user or the system) goes through the procedure as our own do.
TEST_F(Win32DisplayTest, MovesFromOutsideAskTheProcedure) {
    const WindowHandle w = Open("Moved", 50, 50, 30, 30);
    SetWindowPos(H(w), nullptr, -20, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(Got(kWmWindowPosChanging));
    EXPECT_EQ(PointParamX(received.back().lParam), -20);
    EXPECT_EQ(display->WindowRect(w), (Rect{0, 70, 30, 100}));
    received.clear();
    SetWindowPos(H(w), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_FALSE(Got(kWmWindowPosChanging));  // restacking is no move
}

// The mouse reaches the procedure at its place in units: device pixels divided by the
// scale, rounded down (on a screen of 192 DPI too, where the HighDensity test runs this).
TEST_F(Win32DisplayTest, MouseMessagesArriveInUnits) {
    const WindowHandle w = Open("Mouse", 0, 0, 100, 100);
    const int s = display->Scale();
    SendMessageW(H(w), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(41 * s + s - 1, 7 * s));
    ASSERT_TRUE(Got(kWmLButtonDown));
    EXPECT_EQ(received.back().lParam, MakePointParam(41, 7));
}

std::vector<Received> hooked;
LRESULT CALLBACK HookProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m >= WM_USER || m == WM_LBUTTONDOWN) hooked.push_back({m, wp, lp});
    return DefWindowProcA(h, m, wp, lp);
}

// Another program's window: messages reach it under their own numbers, and it exists until
// it is destroyed.
TEST_F(Win32DisplayTest, HookWindowsReceiveTheMessages) {
    hooked.clear();
    WNDCLASSA hookClass = {};
    hookClass.lpfnWndProc = HookProc;
    hookClass.hInstance = GetModuleHandleA(nullptr);
    hookClass.lpszClassName = "HookOfAnotherProgram";
    RegisterClassA(&hookClass);
    HWND hook = CreateWindowExA(0, "HookOfAnotherProgram", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(hook, nullptr);
    const auto handle = static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(hook));
    EXPECT_TRUE(display->IsWindow(handle));
    EXPECT_TRUE(display->Post(handle, kWmLButtonDown, 1, MakePointParam(3, 4)));
    EXPECT_TRUE(display->Post(handle, kWmUser + 7, 8, 9));
    Pump(100);
    ASSERT_EQ(hooked.size(), 2u);
    EXPECT_EQ(hooked[0].msg, static_cast<uint32_t>(WM_LBUTTONDOWN));
    EXPECT_EQ(hooked[0].lParam, MakePointParam(3, 4));
    EXPECT_EQ(hooked[1].msg, static_cast<uint32_t>(WM_USER + 7));
    EXPECT_EQ(hooked[1].wParam, 8u);
    DestroyWindow(hook);
    EXPECT_FALSE(display->IsWindow(handle));
    EXPECT_FALSE(display->Post(handle, kWmUser, 0, 0));
}

// A hot key is the system's: a second window cannot have the same one while it is held.
TEST_F(Win32DisplayTest, HotKeysAreSystemWide) {
    const WindowHandle a = Open("HotA", 0, 0, 10, 10), b = Open("HotB", 0, 0, 10, 10);
    ASSERT_TRUE(display->RegisterHotKey(a, 1, kModControl | kModAlt, 'T'));
    EXPECT_FALSE(display->RegisterHotKey(b, 1, kModControl | kModAlt, 'T'));
    display->UnregisterHotKey(a, 1);
    EXPECT_TRUE(display->RegisterHotKey(b, 1, kModControl | kModAlt, 'T'));
    display->DestroyWindow(b);  // its hot keys go with it
    EXPECT_TRUE(display->RegisterHotKey(a, 2, kModControl | kModAlt, 'T'));
}

// Quit inside a message: what is still queued stays unhandled.
TEST_F(Win32DisplayTest, QuitLeavesTheRestOfTheQueue) {
    std::vector<int> ran;
    display->PostTask([&] { ran.push_back(1); });
    display->PostTask([&] {
        ran.push_back(2);
        display->Quit(3);
    });
    display->PostTask([&] { ran.push_back(4); });
    EXPECT_EQ(display->Run(), 3);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// The menu's choice arrives after it closed, as kWmCommand with the item's ID (0 among them).
TEST_F(Win32DisplayTest, TheMenuChoiceArrivesAsACommand) {
    const WindowHandle w = Open("MenuOwner", 50, 50, 50, 50);
    display->Show(w, false);
    const std::vector<MenuItem> items = {MenuItem{false, 0, "one"}, MenuItem{true, 0, ""},
                                         MenuItem{false, 12, "\x82\xA0"}};
    struct Choice {
        int downs;  // presses of the Down key before Enter (the separator is skipped)
        uintptr_t id;
    } choices[] = {{1, 0}, {2, 12}};
    for (const Choice& choice : choices) {
        received.clear();
        std::atomic<bool> stop{false};
        std::thread chooser([&] {
            HWND menu = nullptr;
            for (int i = 0; i < 200 && !menu && !stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                menu = FindWindowA("#32768", nullptr);
            }
            if (!menu) return;
            for (int i = 0; i <= choice.downs; ++i) {
                PostMessageA(menu, WM_KEYDOWN, i < choice.downs ? VK_DOWN : VK_RETURN, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a user's pace between keys
            }
        });
        display->TrackPopupMenu(w, items, 60, 60);
        stop = true;
        chooser.join();
        EXPECT_FALSE(Got(kWmCommand));  // not before the menu has closed
        Pump(100);
        ASSERT_TRUE(Got(kWmCommand)) << choice.id;
        EXPECT_EQ(received.back().wParam, choice.id);
    }
}

}  // namespace
