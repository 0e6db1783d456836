// The null display backend: a real message loop without any windows on screen. Every
// window keeps its state (position, visibility, shape, opacity, the picture it shows, its
// edit line), which the test interface below reads and drives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/display.h"

namespace platform {

class NullDisplay : public Display {
public:
    // A snapshot of one of our windows.
    struct WindowState {
        WindowSpec desc;
        Rect rect;
        bool visible = false;
        bool destroyed = false;
        bool shaped = false;           // SetShape was called
        std::vector<Rect> shape;       // window coordinates
        uint8_t opacity = 255;
        Image picture;                 // what the window shows: the last Present, with PresentAt on top
        int presentCount = 0;          // Present and PresentAt calls
        int raises = 0;                // Raise calls
        std::string editText;
        uint32_t editBackColor = 0xFFFFFF;
        uint32_t editTextColor = 0x000000;
    };
    struct Menu {
        WindowHandle owner = 0;
        std::vector<MenuItem> items;
        int x = 0;
        int y = 0;
    };
    struct HotKey {
        WindowHandle window = 0;
        int id = 0;
        uint32_t modifiers = 0;
        uint32_t virtualKey = 0;
    };
    struct PostedMessage {
        uint32_t msg = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
    };

    explicit NullDisplay(bool useStandardStreams);
    ~NullDisplay() override;

    const char* Name() const override { return "null"; }

    int Run() override;
    void Quit(int code) override;
    bool Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    intptr_t Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void PostTask(std::function<void()> task) override;

    WindowHandle OpenWindow(const WindowSpec& desc, WindowProc proc) override;
    void DestroyWindow(WindowHandle window) override;
    void Move(WindowHandle window, int x, int y) override;
    Rect WindowRect(WindowHandle window) override;
    void Show(WindowHandle window, bool activate) override;
    void Hide(WindowHandle window) override;
    bool IsVisible(WindowHandle window) override;
    void Raise(WindowHandle window) override;
    bool IsWindow(WindowHandle window) override;
    void SetShape(WindowHandle window, const std::vector<Rect>& rects) override;
    void SetOpacity(WindowHandle window, uint8_t alpha) override;
    void Present(WindowHandle window, const Image& picture) override;
    void PresentAt(WindowHandle window, const Image& picture, int x, int y,
                   const std::vector<Rect>& clip) override;

    int RenderText(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) override;

    Rect WorkArea() override;
    Point CursorPos() override;
    void SetCapture(WindowHandle window) override;
    void ReleaseCapture() override;
    void TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) override;
    WindowHandle ForegroundWindow() override;
    void SetForeground(WindowHandle window) override;
    bool RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) override;
    void UnregisterHotKey(WindowHandle window, int id) override;

    std::string EditText(WindowHandle window) override;
    void SetEditText(WindowHandle window, const std::string& cp932) override;
    void FocusEdit(WindowHandle window) override;
    void SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) override;

    void LogLineShown(const std::string& line) override;

    // ---- test interface ----
    // Runs the loop on the calling thread until `done` holds (checked after every message
    // and at least every 10 ms), Quit is called, or the timeout passes. Returns whether
    // `done` held. Other threads' Send is served only while this runs. A Quit seen here
    // stays pending, so that a later Run returns its code at once.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs the loop for a while (or until Quit).
    void RunFor(std::chrono::milliseconds duration);
    // Handles what is queued now, without waiting; returns how many items were handled.
    int ProcessPending();
    bool QuitRequested();
    int QuitCode();

    // Calls the window's procedure at once on the calling thread; 0 for no such window.
    intptr_t Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // Types a line into the console: sets it as the edit text of the edit-line window and
    // delivers kVkReturn to it, as a line read from standard input is. False without one.
    bool EnterConsoleLine(const std::string& line);

    WindowState Window(WindowHandle window);  // a default state for an unknown handle
    std::vector<WindowHandle> Windows();      // ours, in creation order, destroyed ones included
    WindowHandle FindWindowNamed(const std::string& name);  // the newest live window of that name
    WindowHandle CaptureWindow();
    WindowHandle FocusedEdit();

    void SetWorkArea(const Rect& area);
    void SetCursorPos(int x, int y);

    // The last menu that TrackPopupMenu showed (owner 0 before the first).
    Menu LastMenu();
    // Chooses an item of the last menu: delivers kWmCommand with its ID to the owner.
    // False when the menu has no such item (or only a separator).
    bool ChooseMenuItem(uint32_t id);

    std::vector<HotKey> HotKeys();
    // Presses a system-wide key combination: kWmHotKey goes to the window that registered
    // it. False when nobody has.
    bool PressHotKey(uint32_t modifiers, uint32_t virtualKey);
    // Makes a key combination taken by another program: registering it fails.
    void TakeHotKeyElsewhere(uint32_t modifiers, uint32_t virtualKey);

    // Windows of other programs: they exist for IsWindow and record what is posted to them.
    WindowHandle AddForeignWindow();
    void RemoveForeignWindow(WindowHandle window);
    std::vector<PostedMessage> ForeignMessages(WindowHandle window);

    // The lines LogLineShown was given, oldest first (the newest 4096 are kept).
    std::vector<std::string> ShownLines();

private:
    struct WindowEntry {
        WindowState state;
        std::shared_ptr<WindowProc> proc;  // null once destroyed
    };
    struct SendRequest {
        bool done = false;  // guarded by queueMutex_
        intptr_t result = 0;
    };
    struct Item {
        WindowHandle window = 0;
        uint32_t msg = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        std::function<void()> task;            // a task instead of a message when set
        std::shared_ptr<SendRequest> send;     // a sent message: someone waits for it
    };

    // How one pass of the loop ends.
    enum class Stop { Done, Quit, Timeout };
    Stop Loop(const std::function<bool()>* done, std::chrono::steady_clock::time_point deadline);
    void BeginLoop();
    void EndLoop();
    void Handle(Item& item);
    std::shared_ptr<WindowProc> ProcOf(WindowHandle window);
    bool IsOurs(WindowHandle window);  // one of our live windows; caller holds stateMutex_
    bool IsMainThread();
    void StartStandardInput();
    void ConsoleLineRead(const std::string& line);

    const bool useStandardStreams_;

    // The queue, the loop's state and the waiting senders.
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::condition_variable sendsDone_;
    std::deque<Item> queue_;
    bool looping_ = false;
    bool quitRequested_ = false;
    int quitCode_ = 0;
    std::thread::id mainThread_;

    // Windows and the rest of the desktop state.
    std::mutex stateMutex_;
    std::map<WindowHandle, WindowEntry> windows_;
    std::vector<WindowHandle> order_;
    WindowHandle nextWindow_ = 0x1000;
    std::map<WindowHandle, std::vector<PostedMessage>> foreign_;
    WindowHandle nextForeign_ = 0x4000000;
    Rect workArea_{0, 0, 1920, 1080};
    Point cursor_;
    WindowHandle capture_ = 0;
    WindowHandle foreground_ = 0;
    WindowHandle focusedEdit_ = 0;
    Menu lastMenu_;
    std::vector<HotKey> hotKeys_;
    std::set<std::pair<uint32_t, uint32_t>> takenElsewhere_;

    std::mutex logMutex_;  // keeps standard output in the order of shownLines_
    std::deque<std::string> shownLines_;

    bool inputEnded_ = false;  // standard input reached its end; guarded by queueMutex_
    bool reading_ = false;     // main thread only
};

}  // namespace platform
