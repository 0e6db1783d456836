// The null display backend: a real message loop without any windows on screen, for the
// headless program. Every window keeps what the program reads back (position, visibility,
// its edit line); logged lines go to standard output and standard input feeds the console.
// Drawing, shapes, menus and hot keys are accepted and have no effect. A driver that
// records and plays what a desktop would (the unit tests' display) builds on the protected
// part.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/display.h"

namespace platform {

class NullDisplay : public Display {
public:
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
    void Raise(WindowHandle) override {}
    bool IsWindow(WindowHandle window) override;
    void SetShape(WindowHandle, const std::vector<Rect>&) override {}
    void SetOpacity(WindowHandle, uint8_t) override {}
    void Present(WindowHandle, const Image&) override {}
    void PresentAt(WindowHandle, const Image&, int, int, const std::vector<Rect>&) override {}

    // Draws nothing; advances half the pixel height per single-byte character and the
    // whole height per double-byte one.
    int RenderText(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) override;

    Rect WorkArea() override { return {0, 0, 1920, 1080}; }
    Point CursorPos() override { return {}; }
    void SetCapture(WindowHandle) override {}
    void ReleaseCapture() override {}
    void TrackPopupMenu(WindowHandle, const std::vector<MenuItem>&, int, int) override {}
    WindowHandle ForegroundWindow() override;
    void SetForeground(WindowHandle window) override;
    bool RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) override;
    void UnregisterHotKey(WindowHandle, int) override {}

    std::string EditText(WindowHandle window) override;
    void SetEditText(WindowHandle window, const std::string& cp932) override;
    void FocusEdit(WindowHandle) override {}
    void SetEditColors(WindowHandle, uint32_t, uint32_t) override {}

    void LogLineShown(const std::string& line) override;
    void TranscriptLine(const std::string& line) override;

protected:
    // How a pass of the loop ended.
    enum class LoopEnd { Done, Quit, Timeout };
    // Runs the loop on the calling thread until `done` (if given) holds, checked after every
    // message and at least every 10 ms, Quit is called, or the deadline passes. Unlike Run
    // it leaves a Quit pending, so that a later Run returns its code at once. Other
    // threads' Send is served only while a loop runs.
    LoopEnd RunLoop(const std::function<bool()>* done, std::chrono::steady_clock::time_point deadline);
    // Handles what is queued now, without waiting; returns how many items were handled.
    int HandlePending();
    bool QuitPending();
    // Calls the window's procedure at once on the calling thread; 0 for no such window.
    intptr_t Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // Types a line into the console: sets it as the edit text of the newest edit-line
    // window and delivers kVkReturn to it, as a line read from standard input is. False
    // without one.
    bool EnterConsoleLine(const std::string& line);

private:
    struct WindowEntry {
        WindowSpec desc;
        Rect rect;
        bool visible = false;
        std::string editText;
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

    LoopEnd Loop(const std::function<bool()>* done, std::chrono::steady_clock::time_point deadline);
    void BeginLoop();
    void EndLoop();
    void Handle(Item& item);
    std::shared_ptr<WindowProc> ProcOf(WindowHandle window);
    bool IsOurs(WindowHandle window);        // one of our windows, not destroyed
    bool IsOursLocked(WindowHandle window);  // the same; caller holds stateMutex_
    void StartStandardInput();
    void ConsoleLineRead(const std::string& line);
    void WriteLine(const std::string& line);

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

    // Windows: ours, in creation order.
    std::mutex stateMutex_;
    std::map<WindowHandle, WindowEntry> windows_;
    std::vector<WindowHandle> order_;
    WindowHandle nextWindow_ = 0x1000;
    WindowHandle foreground_ = 0;

    std::mutex logMutex_;      // keeps standard output in the order of the lines
    bool inputEnded_ = false;  // standard input reached its end; guarded by queueMutex_
    bool reading_ = false;     // main thread only
};

}  // namespace platform
