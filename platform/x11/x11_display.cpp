// The x11 display backend: one Qt widget per window, forced onto the xcb platform plugin.
// Qt does the windows, painting, fonts, menus and the edit line; a few things Qt does not
// offer are done on its xcb connection directly: WM_CLASS per window, skip-taskbar state,
// hot keys on the root window, client messages to other programs' windows, asking the
// server whether a window exists, and painting windows without the toolkit's backing store
// (with an alpha channel outside their shape on XWayland).
// This file: the connection, the scale and the toolkit's application, the display's start
// and end, and the server going away. The other concerns are in files of their own:
// x11_events.cpp (the message loop and the server's events), x11_window.cpp, x11_bypass.cpp
// (windows that go around the window manager), x11_monitor.cpp (screens and work areas),
// x11_input.cpp, x11_menu.cpp, x11_form.cpp (one window's widget), x11_server_painter.cpp.
#include "platform/x11/x11_display.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/display_scale.h"
#include "platform/x11/x11_hot_keys.h"
#include "platform/x11/x11_internal.h"
#include "platform/x11/x11_monitor.h"
#include "platform/x11/x11_server_painter.h"

namespace platform {
namespace x11 {
namespace {

// Passes the toolkit's messages on, and takes the one it gives before it ends the process
// over a broken connection as the moment the server is gone (see X11Display::CheckServer).
void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (QtMessageHandler previous = X11Display::ToolkitHandler()) previous(type, context, text);
    else std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (X11Display* display = X11Display::Watched()) display->CheckServer();
}

// Xft.dpi of the X resources on the first screen's root window; 0 without one.
double XftDpi(xcb_connection_t* conn) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    if (!screen) return 0;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 64 * 1024),
        nullptr);
    double dpi = 0;
    if (reply && reply->format == 8)
        dpi = XftDpiOf(std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                   static_cast<size_t>(xcb_get_property_value_length(reply))));
    std::free(reply);
    return dpi;
}

// Menus take the application's font, sized in points at the server's density (Xft.dpi,
// which Qt still reads unscaled): brought to the scale's size.
void ScaleMenuFont(int scale) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    const double factor = scale * 96.0 / dpi;
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0) font.setPixelSize(static_cast<int>(font.pixelSize() * factor + 0.5));
    QApplication::setFont(font);
}

}  // namespace

xcb_atom_t InternAtom(xcb_connection_t* conn, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply) atom = reply->atom;
    std::free(reply);
    return atom;
}

X11Display::X11Display(std::unique_ptr<QApplication> app, xcb_connection_t* connection, int scale, std::string warning)
    : app_(std::move(app)), conn_(connection), scale_(scale), warning_(std::move(warning)), filter_(this),
      mainThread_(std::this_thread::get_id()) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    server_ = std::make_unique<ServerPainter>(conn_, screen, OnXWayland());
    if (!server_->Usable()) server_.reset();
    atomMessage_ = InternAtom(conn_, "_TAVIK_MESSAGE");
    atomState_ = InternAtom(conn_, "_NET_WM_STATE");
    atomSkipTaskbar_ = InternAtom(conn_, "_NET_WM_STATE_SKIP_TASKBAR");
    atomSkipPager_ = InternAtom(conn_, "_NET_WM_STATE_SKIP_PAGER");
    atomActive_ = InternAtom(conn_, "_NET_ACTIVE_WINDOW");
    atomWmState_ = InternAtom(conn_, "WM_STATE");
    screens_ = std::make_unique<Screens>(conn_, root_, scale_);
    hotKeys_ = std::make_unique<HotKeys>(conn_, root_);
    dispatcher_ = new QObject();
    FollowScreens();
    app_->installNativeEventFilter(&filter_);
    watched_.store(this);
    toolkitHandler_ = qInstallMessageHandler(OnToolkitMessage);
}

X11Display::~X11Display() {
    qInstallMessageHandler(toolkitHandler_);
    watched_.store(nullptr);
    app_->removeNativeEventFilter(&filter_);
    hotKeys_->Clear();
    xcb_flush(conn_);
    windows_.DeleteAll();
    if (holder_) xcb_destroy_window(conn_, holder_);  // after the windows it may hold
    xcb_flush(conn_);
    server_.reset();
    delete dispatcher_;
    app_.reset();
}

// The toolkit ends the process with exit() as soon as its loop finds the connection
// broken, after a warning; static destructors would then meet the program's running
// threads. At that warning, on the main thread, the program shuts down instead (see
// Display::SetLostHandler) and the process ends without going back to the toolkit.
void X11Display::CheckServer() {
    if (lost_ || !OnMainThread() || !xcb_connection_has_error(conn_)) return;
    lost_ = true;
    loop_.Close();  // senders on other threads stop waiting
    std::fprintf(stderr, "tavik: the X server has gone away; tavik shuts down\n");
    if (onLost_) onLost_();
    std::fflush(nullptr);
    std::_Exit(1);
}

// The X server of a Wayland compositor: it has the XWAYLAND extension (since Xwayland
// 23.1); before that, its RandR outputs, the toolkit's screens, are named XWAYLAND0, ...
bool X11Display::OnXWayland() {
    static const char kName[] = "XWAYLAND";
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(conn_, xcb_query_extension(conn_, sizeof kName - 1, kName), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    if (present) return true;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return !screens.isEmpty() && std::all_of(screens.begin(), screens.end(), [](const QScreen* s) {
        return s->name().startsWith(QLatin1String(kName));
    });
}

}  // namespace x11

std::unique_ptr<Display> CreateX11Display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    // Ask the server first: Qt aborts the process when it cannot connect.
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    bool reachable = probe && !xcb_connection_has_error(probe);
    const double xftDpi = reachable ? x11::XftDpi(probe) : 0;
    const int error = probe ? xcb_connection_has_error(probe) : XCB_CONN_ERROR;
    if (probe) xcb_disconnect(probe);
    if (!reachable) {
        const char* why = error == XCB_CONN_CLOSED_PARSE_ERR        ? "that is no display name"
                          : error == XCB_CONN_CLOSED_INVALID_SCREEN ? "the display has no such screen"
                                                                    : "no X server accepts the connection";
        std::fprintf(stderr, "tavik: cannot open the display \"%s\" (%s); running headless on the standard streams\n",
                     name, why);
        return nullptr;
    }

    // The scale the toolkit would take from the same settings, made whole. The backend
    // applies it itself at its edge; Qt draws in device pixels, so that shapes, positions
    // and the pictures' pixels are exactly where the server has them.
    ScaleSettings settings;
    settings.xftDpi = xftDpi;
    settings.enableHighDpiScaling = std::getenv("QT_ENABLE_HIGHDPI_SCALING");
    settings.screenScaleFactors = std::getenv("QT_SCREEN_SCALE_FACTORS");
    settings.scaleFactor = std::getenv("QT_SCALE_FACTOR");
    settings.roundingPolicy = std::getenv("QT_SCALE_FACTOR_ROUNDING_POLICY");
    std::string warning;
    const int scale = DisplayScaleOf(settings, warning);
    if (!warning.empty()) std::fprintf(stderr, "tavik: %s\n", warning.c_str());

    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    static int argc = 1;
    static char programName[] = "tavik";
    static char* argv[] = {programName, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    auto* native = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = native ? native->connection() : nullptr;
    if (!connection) {
        std::fprintf(stderr, "tavik: Qt gave no connection to the display \"%s\"; running headless on the standard streams\n",
                     name);
        return nullptr;
    }
    if (scale > 1) x11::ScaleMenuFont(scale);
    return std::make_unique<x11::X11Display>(std::move(app), connection, scale, warning);
}

}  // namespace platform
