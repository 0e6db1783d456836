// What the files of the x11 display backend share: the display itself, the registry of its
// windows and the units it converts at its edge. Private to platform/x11.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPoint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/run_loop_state.h"
#include "platform/x11/x11_form.h"

namespace platform::x11 {

class HotKeys;
class Screens;
class ServerPainter;
class X11Display;

// A coordinate in device pixels as units: rounded down, so that the units of a place never
// lie right of or below it.
inline int ToUnits(int device, int scale) { return device >= 0 ? device / scale : -((scale - 1 - device) / scale); }

// The atom of the name; XCB_ATOM_NONE when the server gives none.
xcb_atom_t InternAtom(xcb_connection_t* conn, const char* name);

// Receives xcb events before Qt: hot-key presses on the root window, and where our windows
// are (the events go on to Qt).
class RootKeyFilter : public QAbstractNativeEventFilter {
public:
    explicit RootKeyFilter(X11Display* display) : display_(display) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

private:
    X11Display* display_;
};

// The windows of ours by handle (main thread), and which handles are ours (any thread). A
// window forgotten is retired, not deleted: it may be running its own procedure.
class WindowRegistry {
public:
    void Add(WindowHandle handle, FormWidget* widget);
    void Retire(WindowHandle handle);
    FormWidget* Find(WindowHandle handle) const;
    bool IsOurs(WindowHandle handle);
    // A window of ours that has been forgotten.
    bool IsRetired(WindowHandle handle) const;
    std::vector<WindowHandle> Handles() const;
    // Deletes the widgets, those forgotten last.
    void DeleteAll();

private:
    std::map<WindowHandle, FormWidget*> windows_;  // main thread
    std::vector<FormWidget*> retired_;
    std::mutex lock_;  // guards ours_, read by Post from any thread
    std::set<WindowHandle> ours_;
};

class X11Display final : public Display {
public:
    X11Display(std::unique_ptr<QApplication> app, xcb_connection_t* connection, int scale, std::string warning);
    ~X11Display() override;

    const char* Name() const override { return "x11"; }
    // Qt itself draws unscaled (see CreateX11Display): this backend scales at its edge.
    int Scale() const override { return scale_; }
    std::string StartupWarning() const override { return warning_; }

    // ---- message loop (x11_events.cpp) ----
    int Run() override;
    void Quit(int code) override;
    bool Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    intptr_t Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    void PostTask(std::function<void()> task) override;
    void SetLostHandler(std::function<void()> onLost) override { onLost_ = std::move(onLost); }

    // The server's connection is found broken (x11_display.cpp).
    void CheckServer();
    static X11Display* Watched() { return watched_.load(); }
    static QtMessageHandler ToolkitHandler() { return toolkitHandler_; }

    // ---- windows (x11_window.cpp) ----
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
    void Configured(const xcb_generic_event_t* event);

    // ---- screens and work areas (x11_monitor.cpp) ----
    Rect WorkArea() override;
    Rect WorkAreaAt(Point p) override;
    void ScreensChanged();

    // ---- input: cursor, capture, focus, hot keys, the edit line (x11_input.cpp) ----
    Point CursorPos() override;
    void SetCapture(WindowHandle window) override;
    void ReleaseCapture() override;
    WindowHandle ForegroundWindow() override;
    void SetForeground(WindowHandle window) override;
    bool RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) override;
    void UnregisterHotKey(WindowHandle window, int id) override;
    bool HandleRootKey(xcb_keycode_t keycode, uint16_t state);
    std::string EditText(WindowHandle window) override;
    void SetEditText(WindowHandle window, const std::string& cp932) override;
    void FocusEdit(WindowHandle window) override;
    void SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) override;
    void LogLineShown(const std::string&) override {}

    // ---- menus (x11_menu.cpp) ----
    void TrackPopupMenu(WindowHandle owner, const std::vector<MenuItem>& items, int x, int y) override;

    // ---- assistive technology (x11_accessibility.cpp) ----
    void SetAccessibleText(WindowHandle window, const std::string& name, const std::string& text,
                           bool announce) override;

    // ---- windows that go around the window manager (x11_bypass.cpp) ----
    void Mapped(const xcb_map_notify_event_t* map);
    void OtherWindowChanged(xcb_window_t window);
    void PropertyChanged(const xcb_property_notify_event_t* change);

    xcb_window_t Root() const { return root_; }

private:
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }
    bool OnXWayland();
    intptr_t Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    bool SendClientMessage(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

    // Windows.
    void MoveTo(FormWidget* widget, QPoint target);
    void PrepareNativeWindow(xcb_window_t window, const std::string& name);
    void KeepOffTaskbar(xcb_window_t window);
    QPoint ServerPosition(WindowHandle window, QPoint fallback);
    static xcb_window_t XWindow(const FormWidget* widget);
    bool IsOurs(WindowHandle window) { return windows_.IsOurs(window); }
    // A window of ours, for calls that may reach the server: none once the server is gone.
    FormWidget* Find(WindowHandle window) { return lost_ ? nullptr : Known(window); }
    FormWidget* Known(WindowHandle window) { return windows_.Find(window); }

    // Screens.
    void FollowScreens();
    void BringIntoView();
    static QRect Shown(const FormWidget* widget);
    bool Lost(const FormWidget* widget);
    QPoint ViewPlace(const FormWidget* widget);

    // Around the window manager.
    void Regrab(FormWidget* widget);
    bool DeferShow(FormWidget* widget, bool activate);
    void ShowDeferred(FormWidget* widget);
    int WmState(xcb_window_t window);
    void CheckPlace(FormWidget* widget, bool last);
    void StartBypass(FormWidget* widget);
    void LeaveFrame(FormWidget* widget);
    void FinishBypass(FormWidget* widget);
    void Await(FormWidget* widget, FormWidget::Bypass stage, int ms, void (X11Display::*next)(FormWidget*));
    void BypassAtOnce(FormWidget* widget);
    void WatchRoot();
    void SetOverrideRedirect(xcb_window_t window);
    xcb_window_t Parent(xcb_window_t window);

    static constexpr int kSettleMs = 2000;   // for a manager that sets no WM_STATE
    static constexpr int kWithdrawMs = 500;  // for a manager that does not confirm a withdrawal
    static constexpr int kLeaveMs = 200;     // for a manager that leaves a window in our hands
    static constexpr int kRestackMs = 50;
    static constexpr int kReplaceMs = 100;     // for the screens to settle after a change
    static constexpr int kStrutPollMs = 1000;  // for the panels' struts, where there is no work area
    enum { kNoState = -1, kWithdrawnState = 0, kNormalState = 1, kIconicState = 3 };

    std::unique_ptr<QApplication> app_;
    xcb_connection_t* conn_;
    int scale_ = 1;
    std::string warning_;  // from the scale's settings, for the log
    std::unique_ptr<ServerPainter> server_;  // null: the toolkit paints every window
    RootKeyFilter filter_;
    std::thread::id mainThread_;
    QObject* dispatcher_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t atomMessage_ = 0, atomState_ = 0, atomSkipTaskbar_ = 0, atomSkipPager_ = 0, atomActive_ = 0,
               atomWmState_ = 0;
    std::unique_ptr<Screens> screens_;
    bool replacePending_ = false;
    std::set<FormWidget*> checking_;  // windows whose place is being checked (see Mapped)
    bool misplacing_ = false;         // a window was found misplaced; the log has said so
    xcb_window_t holder_ = 0;         // holds a window on its way out of a manager's frame
    bool restackPending_ = false;
    std::unique_ptr<HotKeys> hotKeys_;
    WindowRegistry windows_;

    RunLoopState loop_;
    std::function<void()> onLost_;
    bool lost_ = false;  // the server is gone (see CheckServer)
    static inline std::atomic<X11Display*> watched_{nullptr};  // the one display the toolkit runs
    static inline QtMessageHandler toolkitHandler_ = nullptr;  // the handler before ours
};

}  // namespace platform::x11
