// The x11 backend's windows: made, forgotten, moved, shown and hidden, stacked, shaped and
// painted, and where the server says they are.
#include <xcb/xcb.h>

#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/x11/x11_hot_keys.h"
#include "platform/x11/x11_internal.h"
#include "platform/x11/x11_text.h"

namespace platform::x11 {
namespace {

// True when the rectangles are y-x banded as QRegion::setRects takes them: bands sorted
// top to bottom, one top and bottom per band, rectangles sorted and apart within a band.
bool IsBanded(const std::vector<QRect>& rects) {
    for (size_t i = 1; i < rects.size(); ++i) {
        const QRect& a = rects[i - 1];
        const QRect& b = rects[i];
        bool sameBand = a.top() == b.top() && a.bottom() == b.bottom() && b.left() > a.right();
        bool nextBand = b.top() > a.bottom();
        if (!sameBand && !nextBand) return false;
    }
    return true;
}

// A rectangle in units as device pixels.
QRect ToDevice(const Rect& r, int scale) {
    return QRect(r.left * scale, r.top * scale, r.Width() * scale, r.Height() * scale);
}

// The mask of a window, from rectangles in units. An empty list must not become an empty
// QRegion, which Qt reads as "no mask" (the whole window): a rectangle outside the window
// hides everything instead.
QRegion RegionOf(const std::vector<Rect>& rects, int scale) {
    std::vector<QRect> parts;
    parts.reserve(rects.size());
    for (const Rect& r : rects)
        if (r.Width() > 0 && r.Height() > 0) parts.push_back(ToDevice(r, scale));
    if (parts.empty()) return QRegion(-2, -2, 1, 1);
    QRegion region;
    if (IsBanded(parts)) {
        region.setRects(parts.data(), static_cast<int>(parts.size()));
    } else {
        for (const QRect& r : parts) region += r;
    }
    return region;
}

}  // namespace

void WindowRegistry::Add(WindowHandle handle, FormWidget* widget) {
    windows_[handle] = widget;
    std::lock_guard<std::mutex> guard(lock_);
    ours_.insert(handle);
}

void WindowRegistry::Retire(WindowHandle handle) {
    auto it = windows_.find(handle);
    if (it == windows_.end()) return;
    FormWidget* widget = it->second;
    windows_.erase(it);
    {
        std::lock_guard<std::mutex> guard(lock_);
        ours_.erase(handle);
    }
    retired_.push_back(widget);
}

FormWidget* WindowRegistry::Find(WindowHandle handle) const {
    auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : it->second;
}

bool WindowRegistry::IsOurs(WindowHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    return ours_.count(handle) != 0;
}

bool WindowRegistry::IsRetired(WindowHandle handle) const {
    for (FormWidget* gone : retired_)
        if (static_cast<WindowHandle>(gone->windowHandle()->winId()) == handle) return true;
    return false;
}

std::vector<WindowHandle> WindowRegistry::Handles() const {
    std::vector<WindowHandle> handles;
    for (const auto& [handle, widget] : windows_) handles.push_back(handle);
    return handles;
}

void WindowRegistry::DeleteAll() {
    for (auto& [handle, widget] : windows_) delete widget;
    windows_.clear();
    for (FormWidget* widget : retired_) delete widget;
    retired_.clear();
}

WindowHandle X11Display::OpenWindow(const WindowSpec& desc, WindowProc proc) {
    WindowSpec device = desc;
    device.x *= scale_;
    device.y *= scale_;
    device.width = std::max(1, desc.width) * scale_;
    device.height = std::max(1, desc.height) * scale_;
    auto* widget = new FormWidget(device, std::move(proc), server_.get(), scale_);
    widget->winId();  // the native window, with the flags above, before anything is shown
    QWindow* native = widget->windowHandle();
    if (!native || native->winId() == 0) {
        std::fprintf(stderr, "tavik: cannot create the window \"%s\"\n", desc.name.c_str());
        delete widget;
        return 0;
    }
    auto handle = static_cast<WindowHandle>(native->winId());
    PrepareNativeWindow(static_cast<xcb_window_t>(handle), desc.name);
    native->installEventFilter(widget);
    windows_.Add(handle, widget);
    return handle;
}

void X11Display::DestroyWindow(WindowHandle window) {
    FormWidget* widget = Find(window);
    if (!widget) return;
    hotKeys_->UnregisterWindow(window);
    if (QWidget::mouseGrabber() == widget) widget->releaseMouse();
    widget->Forget();
    widget->hide();
    checking_.erase(widget);
    windows_.Retire(window);  // it may be running its own procedure right now
}

void X11Display::Move(WindowHandle window, int x, int y) {
    FormWidget* widget = Find(window);
    if (!widget) return;
    WindowPos pos{x, y};
    widget->Call(kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
    if (Find(window) != widget) return;
    MoveTo(widget, QPoint(pos.x, pos.y) * scale_);
}

// The server's word on where a window of ours is, from its structure events. The
// toolkit's own position is no guide: it takes the frame-relative place of a reparenting
// for a move, and asking the server then may catch the frame before the window manager
// has placed it. Only root coordinates count: those of an event the window manager sends
// (it sends one for every move of its frame) and those of the server's own events while
// the window has no frame. A move from outside (the user through the window manager, or
// the window manager itself) goes through the procedure's kWmWindowPosChanging as our
// own moves do, in units: the window is moved only when the procedure changed them.
void X11Display::Configured(const xcb_generic_event_t* event) {
    const int type = event->response_type & 0x7F;
    if (type == XCB_REPARENT_NOTIFY) {
        auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (reparent->event != reparent->window) return;
        FormWidget* widget = Find(reparent->window);
        if (!widget) return;
        widget->framed = reparent->parent != root_;
        if (widget->bypass == FormWidget::Bypass::kLeavingFrame && reparent->parent != holder_)
            FinishBypass(widget);
        return;
    }
    auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    if (configure->event != configure->window) return;
    FormWidget* widget = Find(configure->window);
    if (!widget) return;
    const bool sent = (event->response_type & 0x80) != 0;
    if (widget->bypass == FormWidget::Bypass::kYes) {
        // Only a manager's late answer to a request from before moves it: back it goes.
        if (!sent && !widget->Reached(QPoint(configure->x, configure->y)) &&
            QPoint(configure->x, configure->y) != widget->Place())
            MoveTo(widget, widget->Place());
        return;
    }
    if (widget->framed && !sent) return;
    const QPoint at(configure->x, configure->y);
    if (widget->Reached(at) || !widget->isVisible()) return;
    if (widget->mayBypass) {
        // On its way around the manager, the window's place stays ours.
        if (widget->bypass != FormWidget::Bypass::kNo) return;
        // A manager that moves a window it is taking in is placing it as it likes, not
        // moving it for the user: Mapped judges that place.
        if (widget->mapPending || checking_.count(widget)) return;
        // A manager that answers a move of ours with a place of its own (one inside the
        // screen or the work area, say) keeps windows where it likes: around it.
        if (widget->MovesOnTheirWay() && at != widget->Place()) {
            // A drag's pointer grab ends as the window is withdrawn: taken up again
            // once it is back (see Mapped).
            widget->regrab = QWidget::mouseGrabber() == widget;
            StartBypass(widget);
            return;
        }
    }
    if (at == widget->Place() || !widget->MovedFromOutside(at)) return;
    const WindowHandle window = configure->window;
    const QPoint units(ToUnits(at.x(), scale_), ToUnits(at.y(), scale_));
    WindowPos pos{units.x(), units.y()};
    widget->Call(kWmWindowPosChanging, 0, reinterpret_cast<intptr_t>(&pos));
    if (Find(window) == widget && QPoint(pos.x, pos.y) != units) MoveTo(widget, QPoint(pos.x, pos.y) * scale_);
}

// Puts the window at target on the server (Move after its procedure had its say).
void X11Display::MoveTo(FormWidget* widget, QPoint target) {
    if (!widget->isVisible()) BypassAtOnce(widget);  // so that the manager is not asked
    if (widget->bypass == FormWidget::Bypass::kYes) {
        // Straight to the server: the toolkit may still count the frame the window had.
        widget->Placed(target);
        const uint32_t values[2] = {static_cast<uint32_t>(target.x()), static_cast<uint32_t>(target.y())};
        xcb_configure_window(conn_, XWindow(widget), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(conn_);
        return;
    }
    widget->Placed(target);
    auto window = static_cast<WindowHandle>(widget->windowHandle()->winId());
    if (widget->pos() != target) {
        widget->move(target);
    } else if (ServerPosition(window, target) != target) {
        // Qt may keep a stale position after the window manager reparented the window,
        // and then takes a move to it for no change: ask the server directly.
        uint32_t values[2] = {static_cast<uint32_t>(target.x()), static_cast<uint32_t>(target.y())};
        xcb_configure_window(conn_, static_cast<xcb_window_t>(window), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                             values);
        xcb_flush(conn_);
    }
}

Rect X11Display::WindowRect(WindowHandle window) {
    FormWidget* widget = Known(window);
    if (!widget) return Rect{};
    const QPoint p(ToUnits(widget->Place().x(), scale_), ToUnits(widget->Place().y(), scale_));
    return Rect{p.x(), p.y(), p.x() + widget->width() / scale_, p.y() + widget->height() / scale_};
}

void X11Display::Show(WindowHandle window, bool activate) {
    FormWidget* widget = Find(window);
    if (!widget) return;
    if (DeferShow(widget, activate)) return;
    if (!widget->isVisible()) {
        // A place kept from another screen (a larger one, or the headless display's)
        // that shows nothing on any monitor now: the window comes into view.
        if (Lost(widget)) {
            const QPoint place = ViewPlace(widget);
            Move(window, ToUnits(place.x(), scale_), ToUnits(place.y(), scale_));
            if (Find(window) != widget) return;
        }
        widget->mapPending = true;
        BypassAtOnce(widget);
        // The toolkit puts a window where it thinks it is as it shows it: it may still
        // think so of the place its manager had given it.
        if (widget->bypass != FormWidget::Bypass::kNo && widget->pos() != widget->Place())
            widget->move(widget->Place());
        // Managers drop a window's states when it is withdrawn: no taskbar or pager entry
        // again, before the map (the toolkit keeps the states it finds).
        KeepOffTaskbar(XWindow(widget));
    }
    widget->show();
    if (widget->raiseWhenShown) {
        widget->raiseWhenShown = false;
        widget->raise();
    }
    if (activate) {
        widget->raise();
        widget->activateWindow();
    }
}

void X11Display::Hide(WindowHandle window) {
    FormWidget* widget = Find(window);
    if (!widget) return;
    widget->showDeferred = false;
    widget->hide();
}

bool X11Display::IsVisible(WindowHandle window) {
    FormWidget* widget = Known(window);
    return widget && (widget->isVisible() || widget->showDeferred);
}

void X11Display::Raise(WindowHandle window) {
    FormWidget* widget = Find(window);
    if (!widget) return;
    // The window manager stacks a window only while it is mapped.
    if (widget->isVisible()) widget->raise();
    else widget->raiseWhenShown = true;
}

bool X11Display::IsWindow(WindowHandle window) {
    if (window == 0 || window > 0xFFFFFFFFu) return false;
    if (IsOurs(window)) return true;
    if (windows_.IsRetired(window)) return false;  // forgotten windows of ours do not count
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        conn_, xcb_get_window_attributes(conn_, static_cast<xcb_window_t>(window)), &error);
    bool exists = reply != nullptr && error == nullptr;
    std::free(reply);
    std::free(error);
    return exists;
}

void X11Display::SetShape(WindowHandle window, const std::vector<Rect>& rects) {
    FormWidget* widget = Find(window);
    if (!widget) return;
    widget->SetShape(RegionOf(rects, scale_));
}

void X11Display::SetOpacity(WindowHandle window, uint8_t alpha) {
    if (FormWidget* widget = Find(window)) widget->setWindowOpacity(alpha / 255.0);
}

void X11Display::Present(WindowHandle window, const Image& picture) {
    if (FormWidget* widget = Find(window)) widget->Present(picture);
}

void X11Display::PresentAt(WindowHandle window, const Image& picture, int x, int y, const std::vector<Rect>& clip) {
    FormWidget* widget = Find(window);
    if (!widget) return;
    if (scale_ == 1) {
        widget->PresentAt(picture, x, y, clip);
        return;
    }
    std::vector<Rect> device;
    device.reserve(clip.size());
    for (const Rect& r : clip)
        device.push_back(Rect{r.left * scale_, r.top * scale_, r.right * scale_, r.bottom * scale_});
    widget->PresentAt(picture, x * scale_, y * scale_, device);
}

int X11Display::RenderText(Image& target, int x, int y, std::string_view cp932, const TextStyle& style) {
    return DrawCp932Text(target, x, y, cp932, style);
}

xcb_window_t X11Display::XWindow(const FormWidget* widget) {
    return static_cast<xcb_window_t>(widget->windowHandle()->winId());
}

// Where the server has the window's top-left corner, in root coordinates.
QPoint X11Display::ServerPosition(WindowHandle window, QPoint fallback) {
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, static_cast<xcb_window_t>(window), root_, 0, 0), nullptr);
    QPoint p = reply ? QPoint(reply->dst_x, reply->dst_y) : fallback;
    std::free(reply);
    return p;
}

// WM_CLASS instance = the window's name, and no taskbar or pager entry; before the map.
void X11Display::PrepareNativeWindow(xcb_window_t window, const std::string& name) {
    std::string wmClass = name;
    wmClass.push_back('\0');
    wmClass += "Tavik";
    wmClass.push_back('\0');
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_atom_t states[2] = {atomSkipTaskbar_, atomSkipPager_};
    xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window, atomState_, XCB_ATOM_ATOM, 32, 2, states);
    xcb_flush(conn_);
}

// Adds the skip-taskbar and skip-pager states that the window's _NET_WM_STATE lacks.
void X11Display::KeepOffTaskbar(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atomState_, XCB_ATOM_ATOM, 0, 64), nullptr);
    std::vector<xcb_atom_t> missing = {atomSkipTaskbar_, atomSkipPager_};
    if (reply && reply->format == 32) {
        const auto* have = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        missing.erase(std::remove_if(missing.begin(), missing.end(),
                                     [&](xcb_atom_t a) { return std::find(have, have + count, a) != have + count; }),
                      missing.end());
    }
    std::free(reply);
    if (missing.empty()) return;
    xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window, atomState_, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(missing.size()), missing.data());
    xcb_flush(conn_);
}

}  // namespace platform::x11
