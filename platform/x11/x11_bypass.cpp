// Windows of the x11 backend that go around the window manager, for managers that do not
// keep windows where they are put; and showing a window again that its manager still has.
#include <xcb/xcb.h>

#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/x11/x11_internal.h"

namespace platform::x11 {

// Some window managers (that of a Wayland compositor's X server among them) put every
// window where they like and say nothing about it, leaving the characters in a heap at
// one corner. A window that takes no focus and finds itself, once its manager has taken
// it in, elsewhere than where it was put and than any move of ours is withdrawn, made
// override-redirect and mapped again at its place, over the other windows: its shape
// and its no-focus state go with it. So does a window that its manager puts elsewhere and
// tells so (a synthetic ConfigureNotify): one pulled inside the screen's edges, say.
void X11Display::Mapped(const xcb_map_notify_event_t* map) {
    if (map->event != map->window) return;
    FormWidget* widget = Find(map->window);
    if (!widget) return;
    if (map->override_redirect) {
        if (widget->regrab) Regrab(widget);
        return;
    }
    widget->mapPending = false;
    if (!widget->mayBypass || widget->bypass != FormWidget::Bypass::kNo) return;
    const unsigned check = ++widget->checks;
    checking_.insert(widget);
    // Moves asked for before the map are the manager's to honour with its placement.
    widget->ForgetMoves();
    // With WM_STATE set, the manager has placed the window; without it (a manager that
    // sets none, or sets it later), the place is judged once it has had time to settle.
    if (WmState(map->window) == kNormalState) CheckPlace(widget, false);
    const WindowHandle window = map->window;
    QTimer::singleShot(kSettleMs, dispatcher_, [this, window, check] {
        FormWidget* w = Find(window);
        if (w && w->checks == check) CheckPlace(w, true);
    });
}

// A drag goes on with the button still held; a button let go meanwhile ends it.
void X11Display::Regrab(FormWidget* widget) {
    widget->regrab = false;
    if (QWidget::mouseGrabber() != widget) return;
    xcb_query_pointer_reply_t* pointer =
        xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, XWindow(widget)), nullptr);
    const bool held = pointer && (pointer->mask & XCB_BUTTON_MASK_1);
    const QPoint at = pointer ? QPoint(pointer->win_x, pointer->win_y) : QPoint();
    std::free(pointer);
    widget->releaseMouse();
    if (held) widget->grabMouse();
    else widget->Call(kWmLButtonUp, 0, MakePointParam(ToUnits(at.x(), scale_), ToUnits(at.y(), scale_)));
}

// Windows that go around the manager stay over other programs' windows: when one of
// those is mapped or restacked (root events, watched once a window goes around), ours
// are raised again, at most once every kRestackMs.
void X11Display::OtherWindowChanged(xcb_window_t window) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    if (!misplacing_ || restackPending_ || (window & ~setup->resource_id_mask) == setup->resource_id_base) return;
    restackPending_ = true;
    QTimer::singleShot(kRestackMs, dispatcher_, [this] {
        restackPending_ = false;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {  // bottom to top: their order stays
            FormWidget* widget = Find(children[i]);
            if (widget && widget->bypass == FormWidget::Bypass::kYes && widget->isVisible())
                xcb_configure_window(conn_, children[i], XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
        std::free(tree);
        xcb_flush(conn_);
    });
}

// A window hidden a moment ago may still be in its manager's hands. Mapped again before
// the manager has let it go (WM_STATE withdrawn or gone), it is withdrawn by some
// managers right after (icewm), and stays unmapped while it counts as shown. As ICCCM
// asks, the map waits for the manager's word (PropertyChanged) or a bound.
bool X11Display::DeferShow(FormWidget* widget, bool activate) {
    if (widget->isVisible() || widget->bypass != FormWidget::Bypass::kNo) return false;
    if (std::exchange(widget->waitedForManager, false)) return false;
    if (widget->showDeferred) {
        widget->activateDeferred = widget->activateDeferred || activate;
        return true;
    }
    const int state = WmState(XWindow(widget));
    if (state != kNormalState && state != kIconicState) return false;
    widget->showDeferred = true;
    widget->activateDeferred = activate;
    const unsigned deferral = ++widget->deferrals;
    QTimer::singleShot(kWithdrawMs, dispatcher_,
                       [this, handle = static_cast<WindowHandle>(XWindow(widget)), deferral] {
                           FormWidget* w = Find(handle);
                           if (w && w->showDeferred && w->deferrals == deferral) ShowDeferred(w);
                       });
    return true;
}

void X11Display::ShowDeferred(FormWidget* widget) {
    widget->showDeferred = false;
    widget->waitedForManager = true;
    Show(XWindow(widget), widget->activateDeferred);
}

// The first field of the window's WM_STATE, or kNoState.
int X11Display::WmState(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atomWmState_, atomWmState_, 0, 1), nullptr);
    int state = kNoState;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        state = static_cast<int>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
    std::free(reply);
    return state;
}

// Judges a window being checked (see Mapped): kept where its manager has it, or sent
// around the manager. While moves of ours are on their way, only the last check judges.
void X11Display::CheckPlace(FormWidget* widget, bool last) {
    if (!checking_.count(widget)) return;
    if (!widget->isVisible()) {
        checking_.erase(widget);
        return;
    }
    const QPoint at = ServerPosition(XWindow(widget), widget->Place());
    if (at == widget->Place() || widget->AskedFor(at)) {
        checking_.erase(widget);
        return;
    }
    if (!last && widget->MovesOnTheirWay()) return;
    checking_.erase(widget);
    StartBypass(widget);
}

// Withdraws the window from its manager and makes it override-redirect; LeaveFrame
// follows once the manager has let it go (WM_STATE withdrawn or gone), or after a bound.
void X11Display::StartBypass(FormWidget* widget) {
    if (!misplacing_) {
        misplacing_ = true;
        WatchRoot();
        std::fprintf(stderr,
                     "tavik: the window manager does not keep windows where they are put; the characters' "
                     "windows go around it\n");
    }
    const xcb_window_t window = XWindow(widget);
    xcb_unmap_window(conn_, window);
    SetOverrideRedirect(window);
    Await(widget, FormWidget::Bypass::kWithdrawing, kWithdrawMs, &X11Display::LeaveFrame);
}

// A window still in its manager's frame goes to a window of ours first: the manager
// then forgets it (and may take it to a window of its own), so that it comes to the
// root afterwards as a new window. FinishBypass follows that reparenting, or a bound.
void X11Display::LeaveFrame(FormWidget* widget) {
    const xcb_window_t window = XWindow(widget);
    if (Parent(window) == root_) {
        FinishBypass(widget);
        return;
    }
    if (!holder_) {
        holder_ = xcb_generate_id(conn_);
        const uint32_t on = 1;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, holder_, root_, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &on);
    }
    xcb_reparent_window(conn_, window, holder_, 0, 0);
    Await(widget, FormWidget::Bypass::kLeavingFrame, kLeaveMs, &X11Display::FinishBypass);
}

// Puts the window at its place as a child of the root, on top, mapped unless it is
// hidden.
void X11Display::FinishBypass(FormWidget* widget) {
    widget->bypass = FormWidget::Bypass::kYes;
    ++widget->checks;
    const xcb_window_t window = XWindow(widget);
    const QPoint p = widget->Place();
    // A pixel off first, so that the move to the place is a change: its ConfigureNotify
    // tells the toolkit where the window is and that it has no frame now.
    const uint32_t off[2] = {static_cast<uint32_t>(p.x()), static_cast<uint32_t>(p.y() + 1)};
    widget->Placed(QPoint(p.x(), p.y() + 1));
    widget->Placed(p);
    if (Parent(window) != root_)
        xcb_reparent_window(conn_, window, root_, static_cast<int16_t>(off[0]), static_cast<int16_t>(off[1]));
    else
        xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, off);
    const uint32_t values[3] = {static_cast<uint32_t>(p.x()), static_cast<uint32_t>(p.y()), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE,
                         values);
    KeepOffTaskbar(window);  // the manager dropped the states as it let the window go
    if (widget->isVisible()) xcb_map_window(conn_, window);
    xcb_flush(conn_);
}

// Enters the stage and moves on to next after ms unless something moved it on before.
void X11Display::Await(FormWidget* widget, FormWidget::Bypass stage, int ms, void (X11Display::*next)(FormWidget*)) {
    widget->bypass = stage;
    const unsigned check = ++widget->checks;
    xcb_flush(conn_);
    QTimer::singleShot(ms, dispatcher_, [this, handle = static_cast<WindowHandle>(XWindow(widget)), check, next] {
        FormWidget* w = Find(handle);
        if (w && w->checks == check) (this->*next)(w);
    });
}

// Under a manager known to misplace windows, a window that has not been shown since goes
// around it before it is shown or moved.
void X11Display::BypassAtOnce(FormWidget* widget) {
    if (!misplacing_ || !widget->mayBypass || widget->bypass != FormWidget::Bypass::kNo) return;
    SetOverrideRedirect(XWindow(widget));
    LeaveFrame(widget);
}

// Adds the root's structure events to those this connection already receives.
void X11Display::WatchRoot() {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, root_), nullptr);
    const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::free(attributes);
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
}

void X11Display::SetOverrideRedirect(xcb_window_t window) {
    const uint32_t on = 1;
    xcb_change_window_attributes(conn_, window, XCB_CW_OVERRIDE_REDIRECT, &on);
}

xcb_window_t X11Display::Parent(xcb_window_t window) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr);
    const xcb_window_t parent = tree ? tree->parent : root_;
    std::free(tree);
    return parent;
}

}  // namespace platform::x11
