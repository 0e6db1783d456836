// What the files of the win32 display backend share: the display itself, its windows and
// their registry, the popup menus, text drawing and the conversions at its edge. Private to
// platform/win32.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "platform/run_loop_state.h"

namespace platform::win32 {

constexpr char kMessageClass[] = "TavikMessageWindow";
constexpr char kDefaultClass[] = "Tavik";
constexpr unsigned kCp932 = 932;

// Code page 932 text for the wide calls; where the system lacks that code page, read in
// its own.
std::wstring FromCp932(const std::string& bytes);
std::string ToCp932(const std::wstring& text);

// A coordinate in device pixels as units: rounded down, so that the units of a place never
// lie right of or below it.
inline int ToUnits(int device, int scale) { return device >= 0 ? device / scale : -((scale - 1 - device) / scale); }

// Messages of the hidden message window; wParam carries a heap record it takes over.
enum : UINT {
    kPostedMessage = WM_APP + 1,  // PostedRecord*: a Post to one of our windows
    kSentMessage,                 // SentRecord*: a Send from another thread
    kTask,                        // std::function<void()>*
    kWake,                        // nothing: the loop looks at the quit request
};

inline HWND ToHwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
inline WindowHandle ToHandle(HWND hwnd) { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(hwnd)); }

inline bool PictureComplete(const Image& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.pixels.size() >= static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
}

// A top-down 32-bit DIB header for pixels 0x00RRGGBB.
BITMAPINFO DibHeader(int width, int height);

// The face at a pixel height, of SHIFTJIS_CHARSET: the system's face where installed,
// otherwise the nearest installed one that maps code page 932.
HFONT MakeFont(FontFace face, int pixelHeight);

// Draws text into pictures: a memory DC with a DIB section as large as the last cell.
// Any thread; one at a time.
class TextDrawer {
public:
    TextDrawer() = default;
    ~TextDrawer();
    TextDrawer(const TextDrawer&) = delete;
    TextDrawer& operator=(const TextDrawer&) = delete;

    int Draw(Image& target, int x, int y, std::string_view cp932, const TextStyle& style);

private:
    HFONT Font(FontFace face, int pixelHeight);
    // A DIB section of at least w x h selected into the DC.
    bool Surface(int w, int h);

    std::mutex lock_;
    HDC dc_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    uint32_t* bits_ = nullptr;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    std::map<std::pair<int, int>, HFONT> fonts_;
};

class Win32Display;

// One of our windows. The procedure is called only on the main thread.
struct Form {
    Win32Display* display = nullptr;
    HWND hwnd = nullptr;
    WindowProc proc;
    bool created = false;  // messages during CreateWindowExA stay with DefWindowProc
    // What the window shows: the last Present with whatever PresentAt painted since.
    int width = 0;
    int height = 0;
    std::vector<uint32_t> screen;
    bool painting = false;      // inside WM_PAINT: Present only fills the copy
    bool paintedForShow = false;  // Show has just asked for a paint
    bool layered = false;
    // The edit line.
    HWND edit = nullptr;
    WNDPROC editProc = nullptr;
    uint32_t editBack = 0xFFFFFF;
    uint32_t editText = 0x000000;
    HBRUSH editBrush = nullptr;

    intptr_t Call(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
        if (!proc) return 0;
        WindowProc keep = proc;  // the procedure may forget this window while it runs
        return keep(msg, wParam, lParam);
    }
};

struct PostedRecord {
    WindowHandle window;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
};

struct SentRecord {
    WindowHandle window;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
    std::shared_ptr<RunLoopState::Call> call;
};

using SetLayeredWindowAttributesFn = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);

// Popup menus: their items drawn here in the balloon's font, and owned by a window of their
// own that may become the foreground one. Main thread.
class PopupMenus {
public:
    explicit PopupMenus(HINSTANCE instance) : instance_(instance) {}
    ~PopupMenus();
    PopupMenus(const PopupMenus&) = delete;
    PopupMenus& operator=(const PopupMenus&) = delete;

    // Opens the menu at (x, y) in device pixels for the form's window and waits for the
    // choice: the chosen item's position + 1, or 0 for none.
    size_t Track(HWND form, const std::vector<MenuItem>& items, int x, int y, int scale);
    void DestroyOwner();

private:
    HWND Owner(int x, int y);

    HINSTANCE instance_;
    HFONT font_ = nullptr;
    HWND owner_ = nullptr;
};

// The windows of ours by handle (main thread), and which handles are ours (any thread). A
// window forgotten is retired, not deleted: it may be running its own procedure.
class FormRegistry {
public:
    void Add(WindowHandle handle, std::unique_ptr<Form> form);
    Form* Find(WindowHandle handle) const;
    bool IsOurs(WindowHandle handle);
    // Forgets the window; null when it is none of ours.
    std::unique_ptr<Form> Take(WindowHandle handle);
    void Retire(std::unique_ptr<Form> form);
    // A window of ours that has been forgotten.
    bool IsRetired(WindowHandle handle) const;
    // Destroys every window and forgets it.
    void DestroyAll();
    // Frees what the forgotten windows kept.
    void FreeRetired();

private:
    std::map<WindowHandle, std::unique_ptr<Form>> forms_;  // main thread
    std::vector<std::unique_ptr<Form>> retired_;
    std::mutex lock_;  // guards ours_, read by Post from any thread
    std::map<WindowHandle, bool> ours_;
};

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Measures and draws the items of the menus a window owns.
LRESULT CALLBACK MenuOwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Tells the system that this program draws for the screen's density itself.
void BecomeDpiAware();
// The whole-number scale of the system's DPI (96 is 1).
int SystemScale(std::string& warning);

class Win32Display final : public Display {
public:
    Win32Display(HINSTANCE instance, HWND messageWindow, int scale, std::string warning);
    ~Win32Display() override;

    const char* Name() const override { return "win32"; }
    int Scale() const override { return scale_; }
    std::string StartupWarning() const override { return warning_; }

    // ---- message loop (win32_events.cpp) ----
    int Run() override;
    void Quit(int code) override;
    bool Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    intptr_t Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void PostTask(std::function<void()> task) override;
    // The hidden message window's messages.
    LRESULT MessageWindowMessage(UINT msg, WPARAM wParam);

    // ---- windows (win32_window.cpp) ----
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
    void PresentAt(WindowHandle window, const Image& picture, int x, int y, const std::vector<Rect>& clip) override;
    int RenderText(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) override;
    // A form's window procedure.
    LRESULT FormMessage(Form& form, UINT msg, WPARAM wParam, LPARAM lParam);

    // ---- screens (win32_monitor.cpp) ----
    Rect WorkArea() override;

    // ---- input: cursor, capture, foreground, hot keys, the edit line (win32_input.cpp) ----
    Point CursorPos() override;
    void SetCapture(WindowHandle window) override;
    void ReleaseCapture() override;
    WindowHandle ForegroundWindow() override;
    void SetForeground(WindowHandle window) override;
    bool RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) override;
    void UnregisterHotKey(WindowHandle window, int id) override;
    std::string EditText(WindowHandle window) override;
    void SetEditText(WindowHandle window, const std::string& cp932) override;
    void FocusEdit(WindowHandle window) override;
    void SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) override;
    void LogLineShown(const std::string&) override {}
    // The edit line's window procedure.
    LRESULT EditMessage(Form& form, HWND edit, UINT msg, WPARAM wParam, LPARAM lParam);

    // ---- menus (win32_menu.cpp) ----
    void TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) override;

private:
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }
    bool IsOurs(WindowHandle window) { return forms_.IsOurs(window); }
    Form* Find(WindowHandle window) { return forms_.Find(window); }
    intptr_t Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    void DrainMessageWindow();
    bool RegisterFormClass(const std::string& name);
    void PutOnWindow(Form& form, const std::vector<Rect>& parts);
    void MakeEditLine(Form& form);

    HINSTANCE instance_;
    HWND messageWindow_;
    std::thread::id mainThread_;
    const int scale_;
    const std::string warning_;  // from the scale's bound, for the log
    SetLayeredWindowAttributesFn setLayered_ = nullptr;
    bool toldOpaque_ = false;
    TextDrawer text_;
    HFONT editFont_ = nullptr;
    PopupMenus menus_;

    FormRegistry forms_;
    std::map<std::string, bool> registeredClasses_;

    RunLoopState loop_;
};

}  // namespace platform::win32
