// The x11 backend's screens: the monitors and their work areas (from the manager's
// _NET_WORKAREA, or the panels' struts), and the windows brought back into view when they
// change.
#include "platform/x11/x11_monitor.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/x11/x11_internal.h"

namespace platform::x11 {

Screens::Screens(xcb_connection_t* conn, xcb_window_t root, int scale) : conn_(conn), root_(root), scale_(scale) {
    atomWorkArea_ = InternAtom(conn_, "_NET_WORKAREA");
    atomCurrentDesktop_ = InternAtom(conn_, "_NET_CURRENT_DESKTOP");
    atomStrut_ = InternAtom(conn_, "_NET_WM_STRUT");
    atomStrutPartial_ = InternAtom(conn_, "_NET_WM_STRUT_PARTIAL");
}

const std::vector<Monitor>& Screens::Monitors() {
    if (monitors_.empty()) monitors_ = ReadMonitors();
    return monitors_;
}

const Monitor& Screens::MonitorAt(QPoint p) {
    const std::vector<Monitor>& monitors = Monitors();
    const Monitor* best = &monitors.front();
    long bestDistance = LONG_MAX;
    for (const Monitor& m : monitors) {
        const long dx = p.x() < m.screen.left() ? m.screen.left() - p.x() : std::max(0, p.x() - m.screen.right());
        const long dy = p.y() < m.screen.top() ? m.screen.top() - p.y() : std::max(0, p.y() - m.screen.bottom());
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = &m;
        }
    }
    return *best;
}

Rect Screens::InUnits(const QRect& a) const {
    return Rect{-ToUnits(-a.x(), scale_), -ToUnits(-a.y(), scale_), ToUnits(a.x() + a.width(), scale_),
                ToUnits(a.y() + a.height(), scale_)};
}

bool Screens::StrutsMoved() {
    if (!areasFromStruts_ || monitors_.empty()) return false;
    return ReadMonitors() != monitors_;
}

// Each monitor's work area: the monitor within the manager's work area of the current
// desktop (_NET_WORKAREA); where it publishes none, the monitor less the struts of the
// panels shown (_NET_WM_STRUT_PARTIAL, or _NET_WM_STRUT), which count from the edges of
// the whole screen.
std::vector<Monitor> Screens::ReadMonitors() {
    std::vector<Monitor> monitors;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const Monitor m{screen->geometry(), screen->geometry()};
        if (screen == primary) monitors.insert(monitors.begin(), m);
        else monitors.push_back(m);
    }
    const QSize size = RootSize();
    if (monitors.empty()) monitors.push_back(Monitor{QRect(QPoint(0, 0), size), QRect(QPoint(0, 0), size)});
    const QRect published = PublishedWorkArea();
    areasFromStruts_ = published.isEmpty();
    if (!areasFromStruts_) {
        // One published area spans all monitors: a panel on one of them also cuts the
        // others. Where the struts alone give that area, each monitor takes its own.
        if (monitors.size() > 1) {
            std::vector<Monitor> whole{Monitor{QRect(QPoint(0, 0), size), QRect(QPoint(0, 0), size)}};
            const std::vector<std::array<uint32_t, 12>> struts = Struts();
            LessStruts(whole, struts, size);
            if (whole.front().area == published) {
                LessStruts(monitors, struts, size);
                return monitors;
            }
        }
        for (Monitor& m : monitors)
            if (const QRect area = m.screen.intersected(published); !area.isEmpty()) m.area = area;
        return monitors;
    }
    LessStruts(monitors, Struts(), size);
    return monitors;
}

// Takes the struts, which count from the edges of the whole screen of this size, off
// each monitor's area where they reach across it.
void Screens::LessStruts(std::vector<Monitor>& monitors, const std::vector<std::array<uint32_t, 12>>& struts,
                       QSize size) {
    for (const std::array<uint32_t, 12>& s : struts) {
        for (Monitor& m : monitors) {
            QRect& a = m.area;
            const auto across = [](uint32_t from, uint32_t to, int low, int high) {
                return static_cast<long>(from) <= high && static_cast<long>(to) >= low;
            };
            if (s[0] && across(s[4], s[5], a.top(), a.bottom())) a.setLeft(std::max(a.left(), static_cast<int>(s[0])));
            if (s[1] && across(s[6], s[7], a.top(), a.bottom()))
                a.setRight(std::min(a.right(), size.width() - 1 - static_cast<int>(s[1])));
            if (s[2] && across(s[8], s[9], a.left(), a.right())) a.setTop(std::max(a.top(), static_cast<int>(s[2])));
            if (s[3] && across(s[10], s[11], a.left(), a.right()))
                a.setBottom(std::min(a.bottom(), size.height() - 1 - static_cast<int>(s[3])));
            if (a.isEmpty()) a = m.screen;  // a strut that would leave nothing
        }
    }
}

QSize Screens::RootSize() {
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), nullptr);
    const QSize size = reply ? QSize(reply->width, reply->height) : QSize(1, 1);
    std::free(reply);
    return size;
}

// The manager's work area of the current desktop; empty when it publishes none.
QRect Screens::PublishedWorkArea() {
    auto desktopCookie = xcb_get_property(conn_, 0, root_, atomCurrentDesktop_, XCB_ATOM_CARDINAL, 0, 1);
    auto areaCookie = xcb_get_property(conn_, 0, root_, atomWorkArea_, XCB_ATOM_CARDINAL, 0, 4 * 64);
    xcb_get_property_reply_t* desktop = xcb_get_property_reply(conn_, desktopCookie, nullptr);
    xcb_get_property_reply_t* area = xcb_get_property_reply(conn_, areaCookie, nullptr);
    uint32_t index = 0;
    if (desktop && desktop->format == 32 && xcb_get_property_value_length(desktop) >= 4)
        index = *static_cast<const uint32_t*>(xcb_get_property_value(desktop));
    QRect result;
    if (area && area->format == 32) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(area));
        const uint32_t count = static_cast<uint32_t>(xcb_get_property_value_length(area) / 4);
        if (4 * index + 4 > count) index = 0;
        if (count >= 4)
            result = QRect(static_cast<int>(v[4 * index]), static_cast<int>(v[4 * index + 1]),
                           static_cast<int>(v[4 * index + 2]), static_cast<int>(v[4 * index + 3]));
    }
    std::free(desktop);
    std::free(area);
    return result;
}

// The struts of the windows shown, as 12 values of _NET_WM_STRUT_PARTIAL (a plain
// _NET_WM_STRUT spans its whole edges): of the root's children and of their children,
// for managers that put panels into frames of their own.
std::vector<std::array<uint32_t, 12>> Screens::Struts() {
    std::vector<std::array<uint32_t, 12>> struts;
    std::vector<xcb_window_t> level = Children(root_);
    for (int depth = 0; depth < 2 && !level.empty(); ++depth) {
        struct Asked {
            xcb_window_t window;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t partial, plain;
            xcb_query_tree_cookie_t tree;
        };
        std::vector<Asked> asked;
        for (xcb_window_t w : level)
            asked.push_back(Asked{w, xcb_get_window_attributes(conn_, w),
                                  xcb_get_property(conn_, 0, w, atomStrutPartial_, XCB_ATOM_CARDINAL, 0, 12),
                                  xcb_get_property(conn_, 0, w, atomStrut_, XCB_ATOM_CARDINAL, 0, 4),
                                  xcb_query_tree(conn_, w)});
        std::vector<xcb_window_t> next;
        for (const Asked& a : asked) {
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(conn_, a.attributes, nullptr);
            xcb_get_property_reply_t* partial = xcb_get_property_reply(conn_, a.partial, nullptr);
            xcb_get_property_reply_t* plain = xcb_get_property_reply(conn_, a.plain, nullptr);
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, a.tree, nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::array<uint32_t, 12> s{};
            bool found = false;
            if (partial && partial->format == 32 && xcb_get_property_value_length(partial) >= 48) {
                std::memcpy(s.data(), xcb_get_property_value(partial), 48);
                found = true;
            } else if (plain && plain->format == 32 && xcb_get_property_value_length(plain) >= 16) {
                std::memcpy(s.data(), xcb_get_property_value(plain), 16);
                for (int i = 4; i < 12; i += 2) s[static_cast<size_t>(i + 1)] = UINT32_MAX;
                found = true;
            }
            if (shown && found) struts.push_back(s);
            if (shown && tree && depth == 0) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                next.insert(next.end(), children, children + xcb_query_tree_children_length(tree));
            }
            std::free(attributes);
            std::free(partial);
            std::free(plain);
            std::free(tree);
        }
        level = std::move(next);
    }
    return struts;
}

std::vector<xcb_window_t> Screens::Children(xcb_window_t window) {
    std::vector<xcb_window_t> children;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr)) {
        const xcb_window_t* list = xcb_query_tree_children(tree);
        children.assign(list, list + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    return children;
}

Rect X11Display::WorkArea() { return screens_->InUnits(screens_->Monitors().front().area); }

Rect X11Display::WorkAreaAt(Point p) {
    return screens_->InUnits(screens_->MonitorAt(QPoint(p.x, p.y) * scale_).area);
}

// The screens and their work areas change (RandR, a panel come or gone): once they have
// settled, every window that no longer shows whole on a monitor is brought into the
// nearest work area, and every window is put in its place again through its procedure,
// so that texture form 0 rests on the work area's new bottom.
void X11Display::ScreensChanged() {
    screens_->Forget();
    if (replacePending_) return;
    replacePending_ = true;
    QTimer::singleShot(kReplaceMs, dispatcher_, [this] {
        replacePending_ = false;
        screens_->Forget();
        BringIntoView();
    });
}

// Follows the toolkit's screens, and where the manager publishes no work area, the
// panels' struts (which change without an event to the root).
void X11Display::FollowScreens() {
    auto follow = [this](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, dispatcher_, [this] { ScreensChanged(); });
        QObject::connect(screen, &QScreen::availableGeometryChanged, dispatcher_, [this] { ScreensChanged(); });
    };
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, dispatcher_, [this, follow](QScreen* screen) {
        follow(screen);
        ScreensChanged();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, dispatcher_, [this] { ScreensChanged(); });
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, dispatcher_, [this] { ScreensChanged(); });
    auto* poll = new QTimer(dispatcher_);
    QObject::connect(poll, &QTimer::timeout, dispatcher_, [this] {
        if (replacePending_) return;
        if (screens_->StrutsMoved()) ScreensChanged();
    });
    poll->start(kStrutPollMs);
}

// See ScreensChanged.
void X11Display::BringIntoView() {
    for (WindowHandle handle : windows_.Handles()) {
        FormWidget* widget = Find(handle);
        if (!widget) continue;
        const QRect shown = Shown(widget);
        const std::vector<Monitor>& monitors = screens_->Monitors();
        const bool whole = std::any_of(monitors.begin(), monitors.end(),
                                       [&](const Monitor& m) { return m.screen.contains(shown); });
        const QPoint target = whole ? widget->Place() : ViewPlace(widget);
        Move(handle, ToUnits(target.x(), scale_), ToUnits(target.y(), scale_));
    }
}

// What the window shows at its place (its shape's bounds), in device pixels.
QRect X11Display::Shown(const FormWidget* widget) {
    return (widget->mask().isEmpty() ? QRect(QPoint(0, 0), widget->size()) : widget->mask().boundingRect())
        .translated(widget->Place());
}

// Whether the window would show nothing on any monitor.
bool X11Display::Lost(const FormWidget* widget) {
    const QRect shown = Shown(widget);
    const std::vector<Monitor>& monitors = screens_->Monitors();
    return std::none_of(monitors.begin(), monitors.end(),
                        [&](const Monitor& m) { return m.screen.intersects(shown); });
}

// The nearest place at which the window shows whole in the work area of the monitor
// nearest to it.
QPoint X11Display::ViewPlace(const FormWidget* widget) {
    const QRect shown = Shown(widget);
    const QRect area = screens_->MonitorAt(shown.center()).area;
    const int dx = shown.right() > area.right() ? area.right() - shown.right() : 0;
    const int dy = shown.bottom() > area.bottom() ? area.bottom() - shown.bottom() : 0;
    QPoint target = widget->Place() + QPoint(dx, dy);
    target.rx() += std::max(0, area.left() - (shown.left() + dx));
    target.ry() += std::max(0, area.top() - (shown.top() + dy));
    return target;
}

}  // namespace platform::x11
