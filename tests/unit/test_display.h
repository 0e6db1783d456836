// The unit tests' display: the null backend's message loop and windows, plus everything a
// desktop would add, recorded so that tests can look at it and played so that tests can
// drive it: each window's shape, opacity, pictures and edit colours, text drawn (each
// character cell marked), messages posted, what screen readers are told, menus, capture, hot keys, the cursor and work
// area, other programs' windows, and the lines the console showed.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/null/null_display.h"

namespace test_display {

// What was asked of one of our windows. Calls are recorded even after the window was
// destroyed, so that a test sees anything that touched a forgotten window.
struct WindowRecord {
    platform::WindowSpec desc;
    int x = 0;
    int y = 0;
    bool visible = false;
    bool destroyed = false;
    bool hasShape = false;
    std::vector<platform::Rect> shape;
    int shapeCalls = 0;
    uint8_t opacity = 255;
    int opacityCalls = 0;
    int presents = 0;                // Present calls
    int raises = 0;                  // Raise calls
    platform::Image lastPicture;     // the last Present
    platform::Image picture;         // what the window shows: the last Present, with PresentAt on top
    int presentCount = 0;            // Present and PresentAt calls
    uint32_t editBackColor = 0xFFFFFF;
    uint32_t editTextColor = 0x000000;
};

struct TextCall {
    int x;
    int y;
    std::string text;
    platform::TextStyle style;
};

struct Posted {
    platform::WindowHandle window;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

struct AccessibleCall {
    platform::WindowHandle window;
    std::string name;
    std::string text;
    bool announce;
};

struct PresentAtCall {
    platform::WindowHandle window;
    int x;
    int y;
    int width;
    int height;
    std::vector<platform::Rect> clip;
};

class Display : public platform::NullDisplay {
public:
    // A snapshot of one of our windows as the backend holds it.
    struct WindowState {
        platform::WindowSpec desc;
        platform::Rect rect;
        bool visible = false;
        bool destroyed = false;
        bool shaped = false;
        std::vector<platform::Rect> shape;
        uint8_t opacity = 255;
        platform::Image picture;
        int presentCount = 0;
        int raises = 0;
        std::string editText;
        uint32_t editBackColor = 0xFFFFFF;
        uint32_t editTextColor = 0x000000;
    };
    struct Menu {
        platform::WindowHandle owner = 0;
        std::vector<platform::MenuItem> items;
        int x = 0;
        int y = 0;
    };
    struct HotKey {
        platform::WindowHandle window = 0;
        int id = 0;
        uint32_t modifiers = 0;
        uint32_t virtualKey = 0;
    };
    struct PostedMessage {
        uint32_t msg = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
    };

    // useStandardStreams as the null backend has it (on for tests of the console's
    // standard streams).
    explicit Display(bool useStandardStreams = false) : NullDisplay(useStandardStreams) {}

    const char* Name() const override { return "test"; }

    // ---- driving the loop ----
    // Runs the loop until `done` holds, Quit is called, or the timeout passes; returns
    // whether `done` held. A Quit seen here stays pending.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return RunLoop(&done, std::chrono::steady_clock::now() + timeout) == LoopEnd::Done;
    }
    void RunFor(std::chrono::milliseconds duration) { RunLoop(nullptr, std::chrono::steady_clock::now() + duration); }
    // Handles what is queued now; returns how many items were handled.
    int ProcessPending() { return HandlePending(); }
    // Runs queued tasks and messages until none is left, as the main loop would; returns
    // how many ran.
    int RunTasks() {
        int ran = 0;
        while (int handled = HandlePending()) ran += handled;
        return ran;
    }
    size_t PendingTasks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasksQueued_;
    }
    bool QuitRequested() { return QuitPending(); }
    using NullDisplay::Deliver;
    using NullDisplay::EnterConsoleLine;

    // ---- what was recorded ----
    WindowRecord& At(platform::WindowHandle window) {
        std::lock_guard<std::mutex> lock(mutex_);
        return windows.at(window);
    }
    WindowState Window(platform::WindowHandle window) {
        WindowState state;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = windows.find(window);
        if (it == windows.end()) return state;
        const test_display::WindowRecord& w = it->second;
        state.desc = w.desc;
        state.rect = {w.x, w.y, w.x + w.desc.width, w.y + w.desc.height};
        state.visible = w.visible && !w.destroyed;
        state.destroyed = w.destroyed;
        state.shaped = w.hasShape;
        state.shape = w.shape;
        state.opacity = w.opacity;
        state.picture = w.picture;
        state.presentCount = w.presentCount;
        state.raises = w.raises;
        state.editText = NullDisplay::EditText(window);
        state.editBackColor = w.editBackColor;
        state.editTextColor = w.editTextColor;
        return state;
    }
    std::vector<Posted> PostedCopy() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted;
    }
    platform::WindowHandle CaptureWindow() {
        std::lock_guard<std::mutex> lock(mutex_);
        return captured;
    }
    Menu LastMenu() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastMenu_;
    }
    // Chooses an item of the last menu: delivers kWmCommand with its ID to the owner.
    // False when the menu has no such item (or only a separator).
    bool ChooseMenuItem(uint32_t id) {
        platform::WindowHandle owner = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const platform::MenuItem& item : lastMenu_.items)
                if (!item.separator && item.id == id) owner = lastMenu_.owner;
        }
        if (!owner) return false;
        Deliver(owner, platform::kWmCommand, id, 0);
        return true;
    }
    std::vector<HotKey> HotKeys() {
        std::lock_guard<std::mutex> lock(mutex_);
        return hotKeys_;
    }
    // Presses a system-wide key combination: kWmHotKey goes to the window that registered
    // it. False when nobody has.
    bool PressHotKey(uint32_t modifiers, uint32_t virtualKey) {
        HotKey found;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const HotKey& k : hotKeys_)
                if (k.modifiers == modifiers && k.virtualKey == virtualKey) found = k;
        }
        if (!found.window) return false;
        Deliver(found.window, platform::kWmHotKey, static_cast<uintptr_t>(found.id),
                static_cast<intptr_t>(modifiers | (virtualKey << 16)));
        return true;
    }
    // Makes a key combination taken by another program: registering it fails.
    void TakeHotKeyElsewhere(uint32_t modifiers, uint32_t virtualKey) {
        std::lock_guard<std::mutex> lock(mutex_);
        takenElsewhere_.insert({modifiers, virtualKey});
    }
    // Device pixels per unit, as a high-density screen has them; before the first window.
    void SetScale(int scale) { scale_ = scale; }
    int Scale() const override { return scale_; }
    void SetWorkArea(const platform::Rect& area) {
        std::lock_guard<std::mutex> lock(mutex_);
        workArea = area;
    }
    void SetCursorPos(int x, int y) {
        std::lock_guard<std::mutex> lock(mutex_);
        cursor = {x, y};
    }
    // Windows of other programs: they exist for IsWindow and record what is posted to them.
    platform::WindowHandle AddForeignWindow() {
        std::lock_guard<std::mutex> lock(mutex_);
        platform::WindowHandle handle = nextForeign_++;
        foreignWindows.insert(handle);
        return handle;
    }
    void RemoveForeignWindow(platform::WindowHandle window) {
        std::lock_guard<std::mutex> lock(mutex_);
        foreignWindows.erase(window);
        foreignMessages_.erase(window);
    }
    std::vector<PostedMessage> ForeignMessages(platform::WindowHandle window) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = foreignMessages_.find(window);
        return it == foreignMessages_.end() ? std::vector<PostedMessage>{} : it->second;
    }
    // The lines LogLineShown was given, oldest first (the newest 4096 are kept).
    std::vector<std::string> ShownLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {shownLines_.begin(), shownLines_.end()};
    }

    // Marks each character cell that RenderText covers with the text colour, or the back
    // colour when opaque with a one-pixel text-coloured top line, so a test can find it.
    static uint32_t Pixel(uint32_t colorRef) {
        return (colorRef & 0xFF) << 16 | (colorRef & 0xFF00) | (colorRef >> 16 & 0xFF);
    }

    // ---- the display, recorded ----
    bool Post(platform::WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted.push_back({window, msg, wParam, lParam});
            if (foreignWindows.count(window)) {
                foreignMessages_[window].push_back({msg, wParam, lParam});
                return true;
            }
        }
        return NullDisplay::Post(window, msg, wParam, lParam);
    }
    void PostTask(std::function<void()> task) override {
        if (!task) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++tasksQueued_;
        }
        NullDisplay::PostTask([this, task = std::move(task)] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --tasksQueued_;
            }
            task();
        });
    }
    platform::WindowHandle OpenWindow(const platform::WindowSpec& desc, platform::WindowProc proc) override {
        if (failCreate) return 0;
        platform::WindowHandle handle = NullDisplay::OpenWindow(desc, std::move(proc));
        std::lock_guard<std::mutex> lock(mutex_);
        test_display::WindowRecord& w = windows[handle];
        w.desc = desc;
        w.x = desc.x;
        w.y = desc.y;
        return handle;
    }
    void DestroyWindow(platform::WindowHandle window) override {
        NullDisplay::DestroyWindow(window);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = windows.find(window);
        if (it == windows.end()) return;
        it->second.destroyed = true;
        std::erase_if(hotKeys_, [&](const HotKey& k) { return k.window == window; });
        if (captured == window) captured = 0;
    }
    void Move(platform::WindowHandle window, int x, int y) override {
        NullDisplay::Move(window, x, y);
        const platform::Rect r = NullDisplay::WindowRect(window);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = windows.find(window);
        if (it == windows.end() || it->second.destroyed) return;
        it->second.x = r.left;
        it->second.y = r.top;
    }
    void Show(platform::WindowHandle window, bool activate) override {
        NullDisplay::Show(window, activate);
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* w = Find(window)) w->visible = true;
        lastShowActivated = activate;
    }
    void Hide(platform::WindowHandle window) override {
        NullDisplay::Hide(window);
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* w = Find(window)) w->visible = false;
    }
    void Raise(platform::WindowHandle window) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* w = Find(window)) ++w->raises;
    }
    bool IsWindow(platform::WindowHandle window) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (foreignWindows.count(window)) return true;
        }
        return NullDisplay::IsWindow(window);
    }
    void SetShape(platform::WindowHandle window, const std::vector<platform::Rect>& rects) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* w = Find(window)) {
            w->hasShape = true;
            w->shape = rects;
            ++w->shapeCalls;
        }
    }
    void SetOpacity(platform::WindowHandle window, uint8_t alpha) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* w = Find(window)) {
            w->opacity = alpha;
            ++w->opacityCalls;
        }
    }
    void Present(platform::WindowHandle window, const platform::Image& picture) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* w = Find(window)) {
            ++w->presents;
            ++w->presentCount;
            w->lastPicture = picture;
            w->picture = picture;
        }
    }
    void PresentAt(platform::WindowHandle window, const platform::Image& picture, int x, int y,
                   const std::vector<platform::Rect>& clip) override {
        std::lock_guard<std::mutex> lock(mutex_);
        presentAt.push_back({window, x, y, picture.width, picture.height, clip});
        auto* w = Find(window);
        if (!w || w->destroyed) return;
        ++w->presentCount;
        platform::Image& screen = w->picture;
        if (screen.width == 0 || screen.height == 0) screen.Resize(w->desc.width, w->desc.height);
        for (const platform::Rect& c : clip) {
            const int left = std::max({c.left, x, 0});
            const int top = std::max({c.top, y, 0});
            const int right = std::min({c.right, x + picture.width, screen.width});
            const int bottom = std::min({c.bottom, y + picture.height, screen.height});
            for (int row = top; row < bottom; ++row)
                for (int col = left; col < right; ++col) screen.Row(row)[col] = picture.Row(row - y)[col - x];
        }
    }
    int RenderText(platform::Image& target, int x, int y, std::string_view cp932,
                   const platform::TextStyle& style) override {
        const int advance = NullDisplay::RenderText(target, x, y, cp932, style);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            texts.push_back({x, y, std::string(cp932), style});
        }
        for (int row = y; row < y + 13 && row < target.height; ++row)
            for (int col = x; col < x + advance && col < target.width; ++col)
                if (row >= 0 && col >= 0)
                    target.Row(row)[col] = Pixel(row == y || !style.opaque ? style.textColor : style.backColor);
        return advance;
    }
    platform::Rect WorkArea() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return workArea;
    }
    platform::Point CursorPos() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return cursor;
    }
    void SetCapture(platform::WindowHandle window) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Find(window)) captured = window;
    }
    void ReleaseCapture() override {
        std::lock_guard<std::mutex> lock(mutex_);
        captured = 0;
    }
    void TrackPopupMenu(platform::WindowHandle owner, const std::vector<platform::MenuItem>& items, int x,
                        int y) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lastMenu_ = {owner, items, x, y};
    }
    bool RegisterHotKey(platform::WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) override {
        if (!NullDisplay::RegisterHotKey(window, id, modifiers, virtualKey)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (takenElsewhere_.count({modifiers, virtualKey})) return false;
        for (const HotKey& k : hotKeys_)
            if ((k.modifiers == modifiers && k.virtualKey == virtualKey) || (k.window == window && k.id == id))
                return false;
        hotKeys_.push_back({window, id, modifiers, virtualKey});
        return true;
    }
    void UnregisterHotKey(platform::WindowHandle window, int id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(hotKeys_, [&](const HotKey& k) { return k.window == window && k.id == id; });
    }
    void SetEditColors(platform::WindowHandle window, uint32_t backColor, uint32_t textColor) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* w = Find(window)) {
            w->editBackColor = backColor;
            w->editTextColor = textColor;
        }
    }
    void SetAccessibleText(platform::WindowHandle window, const std::string& name, const std::string& text,
                           bool announce) override {
        std::lock_guard<std::mutex> lock(mutex_);
        accessible.push_back({window, name, text, announce});
    }
    void LogLineShown(const std::string& line) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shownLines_.push_back(line);
            if (shownLines_.size() > kShownLinesKept) shownLines_.pop_front();
        }
        NullDisplay::LogLineShown(line);
    }

    // Recorded state, read and set directly by single-threaded tests.
    std::map<platform::WindowHandle, test_display::WindowRecord> windows;
    std::set<platform::WindowHandle> foreignWindows;  // other programs' windows that exist
    std::vector<TextCall> texts;
    std::vector<Posted> posted;
    std::vector<PresentAtCall> presentAt;
    std::vector<AccessibleCall> accessible;  // SetAccessibleText calls
    platform::Rect workArea{0, 0, 1920, 1080};
    platform::Point cursor;
    platform::WindowHandle captured = 0;
    bool lastShowActivated = false;
    bool failCreate = false;  // OpenWindow fails

private:
    static constexpr size_t kShownLinesKept = 4096;

    test_display::WindowRecord* Find(platform::WindowHandle window) {
        auto it = windows.find(window);
        return it == windows.end() ? nullptr : &it->second;
    }

    std::mutex mutex_;
    size_t tasksQueued_ = 0;
    Menu lastMenu_;
    std::vector<HotKey> hotKeys_;
    std::set<std::pair<uint32_t, uint32_t>> takenElsewhere_;
    std::map<platform::WindowHandle, std::vector<PostedMessage>> foreignMessages_;
    platform::WindowHandle nextForeign_ = 0x4000000;
    int scale_ = 1;
    std::deque<std::string> shownLines_;
};

// Makes a test display current for the life of the object.
class Scope {
public:
    Scope() : previous_(platform::CurrentDisplay()) { platform::SetCurrentDisplay(&display); }
    ~Scope() { platform::SetCurrentDisplay(previous_); }
    Display display;

private:
    platform::Display* previous_;
};

}  // namespace test_display
