// A display backend for unit tests that keeps what it is told: windows with their
// procedures, places and visibility, the popup menus opened, and which foreign windows
// exist.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/display.h"

// Stands in for a real display without a message loop: CreateWindow files each window under a new
// handle, and the other methods look it up there, doing nothing or returning an empty result when
// it is unknown. Sent messages and posted tasks run at once on the caller's thread. Tests read the
// public containers to see what happened and set foreignWindows, workArea and cursor to shape the
// answers. There is no locking.
class FakeDisplay : public platform::Display {
public:
    // Move writes the new position into desc, so desc holds the current place and not just the one
    // asked for at creation.
    struct Window {
        platform::WindowSpec desc;
        platform::WindowProc proc;
        bool visible = false;
    };
    struct Popup {
        platform::WindowHandle owner;
        std::vector<platform::MenuItem> items;
        int x, y;
    };

    const char* Name() const override { return "fake"; }
    int Run() override { return 0; }
    void Quit(int) override {}
    // The message is dropped and never reaches the procedure; the result only says whether the
    // window exists.
    bool Post(platform::WindowHandle window, uint32_t, uintptr_t, intptr_t) override { return IsWindow(window); }
    // Calls the procedure directly and returns its result. A foreign window has no procedure here,
    // so it gives 0 like an unknown handle.
    intptr_t Send(platform::WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        auto it = windows.find(window);
        return it == windows.end() ? 0 : it->second.proc(msg, wParam, lParam);
    }
    // The task has finished when this returns, so a caller must not hold a non-recursive lock that
    // the task takes.
    void PostTask(std::function<void()> task) override { task(); }

    // Windows start hidden, and creation sends no message. Handles count up from 0x1000 and are
    // not reused, so the handle of a destroyed window stays unknown.
    platform::WindowHandle CreateWindow(const platform::WindowSpec& desc, platform::WindowProc proc) override {
        const platform::WindowHandle handle = nextHandle++;
        windows[handle] = Window{desc, std::move(proc), false};
        return handle;
    }
    void DestroyWindow(platform::WindowHandle window) override { windows.erase(window); }
    void Move(platform::WindowHandle window, int x, int y) override {
        auto it = windows.find(window);
        if (it == windows.end()) return;
        platform::WindowPos pos{x, y};
        // The procedure may change pos before it is stored. If it limits x to 0, a move to (-5,
        // 10) ends at (0, 10). The pointer is valid only during this call.
        it->second.proc(platform::WM_WINDOWPOSCHANGING, 0, reinterpret_cast<intptr_t>(&pos));
        it->second.desc.x = pos.x;
        it->second.desc.y = pos.y;
    }
    platform::Rect WindowRect(platform::WindowHandle window) override {
        auto it = windows.find(window);
        if (it == windows.end()) return {};
        const auto& s = it->second.desc;
        // Right and bottom lie just past the window: x 10 and width 100 give right 110.
        return {s.x, s.y, s.x + s.width, s.y + s.height};
    }
    void Show(platform::WindowHandle window, bool) override { SetVisible(window, true); }
    void Hide(platform::WindowHandle window) override { SetVisible(window, false); }
    bool IsVisible(platform::WindowHandle window) override {
        auto it = windows.find(window);
        return it != windows.end() && it->second.visible;
    }
    // Foreign windows exist for this check and for Post, but have no place, visibility or
    // procedure.
    bool IsWindow(platform::WindowHandle window) override {
        return windows.count(window) != 0 || foreignWindows.count(window) != 0;
    }
    void SetShape(platform::WindowHandle, const std::vector<platform::Rect>&) override {}
    void SetOpacity(platform::WindowHandle, uint8_t) override {}
    void Present(platform::WindowHandle, const platform::Image&) override {}
    void PresentAt(platform::WindowHandle, const platform::Image&, int, int, const std::vector<platform::Rect>&) override {}
    int DrawText(platform::Image&, int, int, std::string_view text, const platform::TextStyle&) override {
        // Six pixels for each byte, so "abc" is 18 wide and a double-byte character 12. Layout
        // thus does not depend on installed fonts.
        return 6 * static_cast<int>(text.size());
    }
    platform::Rect WorkArea() override { return workArea; }
    platform::Point CursorPos() override { return cursor; }
    void SetCapture(platform::WindowHandle) override {}
    void ReleaseCapture() override {}
    void TrackPopupMenu(platform::WindowHandle owner, const std::vector<platform::MenuItem>& items, int x,
                        int y) override {
        // Only recorded: the call returns at once and no item is chosen. A test picks one by
        // sending the message itself.
        popups.push_back({owner, items, x, y});
    }
    platform::WindowHandle ForegroundWindow() override { return 0; }
    void SetForeground(platform::WindowHandle) override {}
    bool RegisterHotKey(platform::WindowHandle, int, uint32_t, uint32_t) override { return true; }
    void UnregisterHotKey(platform::WindowHandle, int) override {}
    std::string EditText(platform::WindowHandle) override { return {}; }
    void SetEditText(platform::WindowHandle, const std::string&) override {}
    void FocusEdit(platform::WindowHandle) override {}
    void SetEditColors(platform::WindowHandle, uint32_t, uint32_t) override {}
    void LogLineShown(const std::string& line) override { shownLines.push_back(line); }

    std::map<platform::WindowHandle, Window> windows;
    std::set<platform::WindowHandle> foreignWindows;
    std::vector<Popup> popups;
    std::vector<std::string> shownLines;
    platform::Rect workArea{0, 0, 1280, 960};
    platform::Point cursor;

private:
    void SetVisible(platform::WindowHandle window, bool visible) {
        auto it = windows.find(window);
        if (it != windows.end()) it->second.visible = visible;
    }
    platform::WindowHandle nextHandle = 0x1000;
};
