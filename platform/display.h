// The display backend: the main message loop, top-level windows with Win32-numbered
// messages, shapes, opacity, off-screen pictures put on screen, text drawing from code
// page 932 bytes, popup menus, mouse capture, the console's edit line and system-wide
// hot keys. Backends: "win32" (user32 and gdi32), "x11" (Qt 6 Widgets on xcb) and "null"
// (no windows; every window keeps its state, the log goes to standard output and standard
// input feeds the console).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"

namespace platform {

// A window: ours (created here) or another program's (hook windows). 0 is no window.
// On x11 it is the X window ID, on win32 the HWND.
using WindowHandle = uint64_t;

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0;
    int y = 0;
};

// An off-screen picture: 0x00RRGGBB per pixel, rows top-down, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    void Resize(int w, int h, uint32_t fill = 0) {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
    }
    uint32_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    const uint32_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
};

// The two faces the program draws text with.
enum class FontFace {
    Gothic,          // "ＭＳ ゴシック": balloon text
    ProportionalGothic,  // "ＭＳ Ｐゴシック": line buffers and the console edit line
};

// Text drawing parameters, as a device context would carry them.
struct TextStyle {
    FontFace face = FontFace::Gothic;
    int pixelHeight = 12;
    uint32_t textColor = 0x000000;   // COLORREF (0x00BBGGRR)
    uint32_t backColor = 0xFFFFFF;   // COLORREF; used when opaque
    bool opaque = true;              // fill each character cell with backColor
};

struct MenuItem {
    bool separator = false;
    uint32_t id = 0;
    std::string caption;  // code page 932
    bool checkable = false;  // shows a check mark box
    bool checked = false;    // the mark is set
};

// What a window is created with.
struct WindowSpec {
    std::string name;         // class name, WM_CLASS instance, "Texture0", "Console", "Input", ...
    int x = 0;
    int y = 0;
    int width = 400;
    int height = 400;
    bool takesFocus = false;  // only the console input window
    bool editLine = false;    // a one-line edit control at (10, 10), 380 x 16 (console input)
};

// Receives the window's messages on the main thread. For kWmKeyDown from the edit line a
// non-zero result lets the edit control handle the key, 0 swallows it.
using WindowProc = std::function<intptr_t(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

class Display {
public:
    virtual ~Display() = default;
    virtual const char* Name() const = 0;
    // Device pixels per unit, each way (platform/display_scale.h). Every position, size,
    // rectangle and shape of this interface is in units; pictures (Present, PresentAt,
    // RenderText with its pixel height) are in device pixels, Scale() times as wide and
    // high as what they show in units.
    virtual int Scale() const { return 1; }
    // What the display ignored or bounded among its settings when it was made (a bad scale
    // factor, the scale's cap), for the program's log, which opens after the display;
    // empty when everything was taken as it is.
    virtual std::string StartupWarning() const { return {}; }

    // ---- message loop (main thread) ----
    // Runs until Quit; returns the code given to Quit.
    virtual int Run() = 0;
    // PostQuitMessage: the loop ends after the current message; what is still queued stays
    // unhandled. A Quit before Run makes Run return at once. Any thread.
    virtual void Quit(int code) = 0;
    // Queues a message for one of our windows, or sends it to another program's window
    // (a hook window). Any thread. Returns false when it cannot be delivered.
    virtual bool Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
    // Delivers a message to one of our windows and waits until its procedure returned.
    // From the main thread the procedure is called directly. From another thread the call
    // waits for the main thread; once Run has ended (or before it started) it returns 0
    // at once without delivering.
    virtual intptr_t Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
    // Runs a function on the main thread, queued. Any thread.
    virtual void PostTask(std::function<void()> task) = 0;
    // For a display whose server can go away under Run (an X server that ends: a logout, a
    // crash): the loop can then neither go on nor return. The backend calls onLost on the
    // main thread, from inside Run, and onLost ends the process (the program's shutdown).
    // From that moment the backend asks its server nothing more: WindowRect and IsVisible
    // still answer from what it knows, every other window call does nothing, and a Send from
    // another thread returns 0. Without onLost the process ends with code 1. Backends whose
    // server cannot go away ignore it.
    virtual void SetLostHandler(std::function<void()> onLost) { (void)onLost; }

    // ---- windows (main thread) ----
    // Creates a hidden, borderless, topmost tool window. Returns 0 on failure.
    virtual WindowHandle OpenWindow(const WindowSpec& desc, WindowProc proc) = 0;
    // Forgets the window: its procedure is not called any more (the window itself may stay
    // until the process ends, as the design leaves it).
    virtual void DestroyWindow(WindowHandle window) = 0;
    // Moves without resizing, activating or restacking. The procedure first receives
    // kWmWindowPosChanging with a WindowPos it may change; so it does when the user or the
    // window manager moves the window.
    virtual void Move(WindowHandle window, int x, int y) = 0;
    // Screen rectangle of the window: where it was last placed, by Move or by the user and
    // the window manager, shown or hidden.
    virtual Rect WindowRect(WindowHandle window) = 0;
    // Shows the window; it is painted by kWmPaint before it shows, as it is whenever exposed.
    virtual void Show(WindowHandle window, bool activate) = 0;
    virtual void Hide(WindowHandle window) = 0;
    virtual bool IsVisible(WindowHandle window) = 0;
    // Puts the window above every other topmost window, without activating it.
    virtual void Raise(WindowHandle window) = 0;
    // True for our live windows and for other programs' windows that exist.
    virtual bool IsWindow(WindowHandle window) = 0;
    // The window shows and receives input only inside these rectangles (window
    // coordinates, as horizontal bands). An empty list makes the window empty.
    virtual void SetShape(WindowHandle window, const std::vector<Rect>& rects) = 0;
    // Whole-window opacity, 255 opaque.
    virtual void SetOpacity(WindowHandle window, uint8_t alpha) = 0;
    // Puts the whole picture on the window at (0, 0). The window keeps painting from the
    // picture itself (it is not copied) whenever it needs to, so the picture must stay
    // alive until the next Present or DestroyWindow; what changes in it shows at the
    // latest with the next Present.
    virtual void Present(WindowHandle window, const Image& picture) = 0;
    // Paints a picture directly on the window at (x, y), only inside clip (window
    // coordinates in units); the next Present paints over it.
    virtual void PresentAt(WindowHandle window, const Image& picture, int x, int y,
                           const std::vector<Rect>& clip) = 0;

    // ---- drawing into pictures ----
    // Draws code page 932 text with its top-left at (x, y) in the picture's pixels;
    // returns the advance in those pixels.
    virtual int RenderText(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) = 0;

    // ---- desktop and input (main thread) ----
    // The primary monitor's work area: the desktop less the panels.
    virtual Rect WorkArea() = 0;
    // The work area of the monitor that holds the point, or of the one nearest to it.
    virtual Rect WorkAreaAt(Point) { return WorkArea(); }
    virtual Point CursorPos() = 0;
    virtual void SetCapture(WindowHandle window) = 0;
    virtual void ReleaseCapture() = 0;
    // Opens a popup menu centred across a screen point, its top at the point; the choice
    // arrives as kWmCommand (the item ID in wParam) at the owner. Returns when the menu has
    // closed.
    virtual void TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) = 0;
    virtual WindowHandle ForegroundWindow() = 0;
    virtual void SetForeground(WindowHandle window) = 0;
    // System-wide hot key; its presses arrive as kWmHotKey with the ID at the window.
    virtual bool RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) = 0;
    virtual void UnregisterHotKey(WindowHandle window, int id) = 0;

    // ---- the edit line of a window created with editLine (main thread) ----
    virtual std::string EditText(WindowHandle window) = 0;             // code page 932
    virtual void SetEditText(WindowHandle window, const std::string& cp932) = 0;  // caret to the end
    virtual void FocusEdit(WindowHandle window) = 0;
    virtual void SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) = 0;

    // ---- the console log ----
    // Called for every line the console log shows. The null backend writes it to
    // standard output; windowed backends do nothing here.
    virtual void LogLineShown(const std::string& line) = 0;
    // One line of the transcript of what the characters said (code page 932). The null
    // backend writes it to standard output as it writes a logged line; windowed backends do
    // nothing here.
    virtual void TranscriptLine(const std::string& line) { (void)line; }

    // ---- assistive technology (main thread) ----
    // What a screen reader is told of one of our windows: its name and the text it shows,
    // both code page 932 (lines apart by '\n', a NUL byte stands for nothing), kept until
    // the next call. With announce the text is also offered to be read out now, as a
    // notification that has just appeared. A backend gives the window an accessible object
    // holding both, readable whenever an assistive technology asks (nothing of it shows on
    // screen, and without one listening nothing is sent); a call for a window that is not
    // ours does nothing. Backends without an accessibility bridge (null, win32) ignore it.
    virtual void SetAccessibleText(WindowHandle window, const std::string& name, const std::string& text,
                                   bool announce) {
        (void)window;
        (void)name;
        (void)text;
        (void)announce;
    }
};

// The backend the program runs on: the first windowed backend built in that can open its
// display (win32 on Windows, x11 elsewhere), otherwise null on the standard streams.
std::unique_ptr<Display> CreateDisplay();

// The null backend. With useStandardStreams it writes logged lines to standard output and
// feeds standard input to the console, and the end of standard input ends the loop with 0,
// after the lines read before it, as the command quit does; without, it touches neither
// (unit tests).
std::unique_ptr<Display> CreateNullDisplay(bool useStandardStreams);

// The program-wide backend, set by start-up before the first window is created.
Display* CurrentDisplay();
void SetCurrentDisplay(Display* display);

}  // namespace platform
