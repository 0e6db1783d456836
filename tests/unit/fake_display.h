// A display that records what the forms ask of it: windows with their position, shape,
// opacity and visibility, every picture presented, text drawn, messages posted and tasks
// queued for the main thread (run by RunTasks). Text drawing marks each character cell so
// that tests can see where it went.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display.h"

namespace fake {

struct Window {
    platform::WindowSpec desc;
    platform::WindowProc proc;
    int x = 0;
    int y = 0;
    bool visible = false;
    bool destroyed = false;
    bool hasShape = false;
    std::vector<platform::Rect> shape;
    int shapeCalls = 0;
    uint8_t opacity = 255;
    int opacityCalls = 0;
    int presents = 0;
    int raises = 0;
    platform::Image lastPicture;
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

struct PresentAtCall {
    platform::WindowHandle window;
    int x;
    int y;
    int width;
    int height;
    std::vector<platform::Rect> clip;
};

class Display : public platform::Display {
public:
    // keepPictures: copy every presented picture (tests); off for benchmarks.
    explicit Display(bool keepPictures = true) : keepPictures_(keepPictures) {}

    const char* Name() const override { return "fake"; }
    int Run() override { return 0; }
    void Quit(int) override {}
    bool Post(platform::WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        posted.push_back({window, msg, wParam, lParam});
        return window != 0;
    }
    intptr_t Send(platform::WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        auto it = windows.find(window);
        return it != windows.end() && it->second.proc ? it->second.proc(msg, wParam, lParam) : 0;
    }
    void PostTask(std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Runs the queued tasks as the main loop would; returns how many ran.
    int RunTasks() {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (tasks_.empty()) return ran;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++ran;
        }
    }
    size_t PendingTasks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }
    std::vector<Posted> PostedCopy() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted;
    }

    platform::WindowHandle OpenWindow(const platform::WindowSpec& desc, platform::WindowProc proc) override {
        if (failCreate) return 0;
        const platform::WindowHandle handle = nextHandle_++;
        Window& w = windows[handle];
        w.desc = desc;
        w.proc = std::move(proc);
        w.x = desc.x;
        w.y = desc.y;
        return handle;
    }
    void DestroyWindow(platform::WindowHandle window) override { At(window).destroyed = true; }
    void Move(platform::WindowHandle window, int x, int y) override {
        Window& w = At(window);
        platform::WindowPos pos{x, y};
        if (w.proc) w.proc(platform::kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
        w.x = pos.x;
        w.y = pos.y;
    }
    platform::Rect WindowRect(platform::WindowHandle window) override {
        const Window& w = At(window);
        return {w.x, w.y, w.x + w.desc.width, w.y + w.desc.height};
    }
    void Show(platform::WindowHandle window, bool activate) override {
        At(window).visible = true;
        lastShowActivated = activate;
    }
    void Hide(platform::WindowHandle window) override { At(window).visible = false; }
    bool IsVisible(platform::WindowHandle window) override { return At(window).visible; }
    void Raise(platform::WindowHandle window) override { ++At(window).raises; }
    bool IsWindow(platform::WindowHandle window) override {
        return windows.count(window) != 0 || foreignWindows.count(window) != 0;
    }
    void SetShape(platform::WindowHandle window, const std::vector<platform::Rect>& rects) override {
        Window& w = At(window);
        w.hasShape = true;
        w.shape = rects;
        ++w.shapeCalls;
    }
    void SetOpacity(platform::WindowHandle window, uint8_t alpha) override {
        Window& w = At(window);
        w.opacity = alpha;
        ++w.opacityCalls;
    }
    void Present(platform::WindowHandle window, const platform::Image& picture) override {
        Window& w = At(window);
        ++w.presents;
        if (keepPictures_) w.lastPicture = picture;
    }
    void PresentAt(platform::WindowHandle window, const platform::Image& picture, int x, int y,
                   const std::vector<platform::Rect>& clip) override {
        presentAt.push_back({window, x, y, picture.width, picture.height, clip});
    }
    // Fills each character cell (6 px per byte, 13 high) with the text colour, or the back
    // colour when opaque with a one-pixel text-coloured top line, so a test can find it.
    int RenderText(platform::Image& target, int x, int y, std::string_view cp932,
                 const platform::TextStyle& style) override {
        texts.push_back({x, y, std::string(cp932), style});
        const int advance = 6 * static_cast<int>(cp932.size());
        for (int row = y; row < y + 13 && row < target.height; ++row)
            for (int col = x; col < x + advance && col < target.width; ++col)
                if (row >= 0 && col >= 0)
                    target.Row(row)[col] = Pixel(row == y || !style.opaque ? style.textColor : style.backColor);
        return advance;
    }
    static uint32_t Pixel(uint32_t colorRef) {
        return (colorRef & 0xFF) << 16 | (colorRef & 0xFF00) | (colorRef >> 16 & 0xFF);
    }

    platform::Rect WorkArea() override { return workArea; }
    platform::Point CursorPos() override { return cursor; }
    void SetCapture(platform::WindowHandle window) override { captured = window; }
    void ReleaseCapture() override { captured = 0; }
    void TrackPopupMenu(platform::WindowHandle, const std::vector<platform::MenuItem>&, int, int) override {}
    platform::WindowHandle ForegroundWindow() override { return 0; }
    void SetForeground(platform::WindowHandle) override {}
    bool RegisterHotKey(platform::WindowHandle, int, uint32_t, uint32_t) override { return true; }
    void UnregisterHotKey(platform::WindowHandle, int) override {}
    std::string EditText(platform::WindowHandle) override { return {}; }
    void SetEditText(platform::WindowHandle, const std::string&) override {}
    void FocusEdit(platform::WindowHandle) override {}
    void SetEditColors(platform::WindowHandle, uint32_t, uint32_t) override {}
    void LogLineShown(const std::string&) override {}

    Window& At(platform::WindowHandle window) { return windows.at(window); }

    std::map<platform::WindowHandle, Window> windows;
    std::set<platform::WindowHandle> foreignWindows;  // other programs' windows that exist
    std::vector<TextCall> texts;
    std::vector<Posted> posted;
    std::vector<PresentAtCall> presentAt;
    platform::Rect workArea{0, 0, 1280, 1024};
    platform::Point cursor;
    platform::WindowHandle captured = 0;
    bool lastShowActivated = false;
    bool failCreate = false;

private:
    bool keepPictures_;
    platform::WindowHandle nextHandle_ = 1001;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

// Makes a fake display current for the life of the object.
class Scope {
public:
    explicit Scope(bool keepPictures = true) : display(keepPictures) {
        previous_ = platform::CurrentDisplay();
        platform::SetCurrentDisplay(&display);
    }
    ~Scope() { platform::SetCurrentDisplay(previous_); }
    Display display;

private:
    platform::Display* previous_;
};

}  // namespace fake
