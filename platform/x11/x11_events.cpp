// The x11 backend's message loop, messages to windows (ours through the toolkit's queue,
// other programs' as client messages), and the server's events that the backend follows.
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <cstdlib>
#include <cstring>

#include "platform/x11/x11_internal.h"
#include "platform/x11/x11_monitor.h"

namespace platform::x11 {

// Blocks in the toolkit's loop until Quit ends it. When loop_.Open() refuses, that loop is never
// started and the code loop_ holds is the result. Closing it after exec() lets senders on other
// threads stop waiting.
int X11Display::Run() {
    if (!loop_.Open()) return loop_.QuitCode();
    int code = app_->exec();
    loop_.Close();
    return code;
}

void X11Display::Quit(int code) {
    if (!loop_.RequestQuit(code)) return;
    // From another thread the exit is queued on dispatcher_, behind the messages that thread has
    // already posted there.
    if (OnMainThread()) QCoreApplication::exit(code);
    else QMetaObject::invokeMethod(dispatcher_, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// True for a window of ours means queued, not handled: Deliver looks the window up again when its
// turn comes and drops the message if it is gone by then.
bool X11Display::Post(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (window == 0) return false;
    if (IsOurs(window)) {
        QMetaObject::invokeMethod(
            dispatcher_, [this, window, msg, wParam, lParam] { Deliver(window, msg, wParam, lParam); },
            Qt::QueuedConnection);
        return true;
    }
    return SendClientMessage(window, msg, wParam, lParam);
}

intptr_t X11Display::Send(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // The main thread calls straight through: waiting for a queued call that it has to run itself
    // would never end.
    if (OnMainThread()) return Deliver(window, msg, wParam, lParam);
    // The call record is shared with the queued lambda, so it is still there to be answered if the
    // sender has stopped waiting.
    return loop_.SendAndWait([&](std::shared_ptr<RunLoopState::Call> call) {
        return QMetaObject::invokeMethod(
            dispatcher_,
            [this, call, window, msg, wParam, lParam] {
                loop_.Answer(*call, [&] { return Deliver(window, msg, wParam, lParam); });
            },
            Qt::QueuedConnection);
    });
}

void X11Display::PostTask(std::function<void()> task) {
    if (!task) return;
    QMetaObject::invokeMethod(dispatcher_, std::move(task), Qt::QueuedConnection);
}

intptr_t X11Display::Deliver(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    FormWidget* widget = Find(window);
    return widget ? widget->Call(msg, wParam, lParam) : 0;
}

bool X11Display::SendClientMessage(WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (window > 0xFFFFFFFFu || lost_) return false;
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atomMessage_;
    event.data.data32[0] = msg;
    // Only the low 32 bits of each parameter travel: an lParam of -1 arrives as 0xFFFFFFFF.
    event.data.data32[1] = static_cast<uint32_t>(wParam);
    event.data.data32[2] = static_cast<uint32_t>(lParam);
    // The checked request waits for the server's verdict, so a window that no longer exists gives
    // false. With an empty event mask the server hands the event to the client that created the
    // window.
    xcb_generic_error_t* error = xcb_request_check(
        conn_, xcb_send_event_checked(conn_, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                      reinterpret_cast<const char*>(&event)));
    bool ok = error == nullptr;
    std::free(error);
    return ok;
}

void X11Display::PropertyChanged(const xcb_property_notify_event_t* change) {
    if (change->window == root_ && screens_->IsAreaProperty(change->atom)) ScreensChanged();
    if (change->atom != atomWmState_) return;
    FormWidget* widget = Find(change->window);
    if (!widget) return;
    // A deleted property has no value to read, so it counts as no state without asking the server.
    const int state = change->state == XCB_PROPERTY_DELETE ? kNoState : WmState(change->window);
    // Neither normal nor iconic means the manager has let go of the window from the hide before,
    // so the postponed show can go ahead.
    if (widget->showDeferred && state != kNormalState && state != kIconicState) {
        ShowDeferred(widget);
        return;
    }
    if (widget->bypass == FormWidget::Bypass::kWithdrawing && state != kNormalState) LeaveFrame(widget);
    else if (state == kNormalState) CheckPlace(widget, false);
}

bool RootKeyFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, such as a window manager's configure
    // notice: 150 & 0x7F is 22, XCB_CONFIGURE_NOTIFY.
    const int kind = event->response_type & 0x7F;
    if (kind == XCB_CONFIGURE_NOTIFY || kind == XCB_MAP_NOTIFY) {
        // Both events begin with the window the event went to and the window it is about.
        auto* about = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (about->event == display_->Root() && about->window != display_->Root()) {
            display_->OtherWindowChanged(about->window);
            return false;
        }
    }
    if (kind == XCB_CONFIGURE_NOTIFY || kind == XCB_REPARENT_NOTIFY) {
        display_->Configured(event);
        return false;
    }
    if (kind == XCB_MAP_NOTIFY) {
        display_->Mapped(reinterpret_cast<const xcb_map_notify_event_t*>(event));
        return false;
    }
    if (kind == XCB_PROPERTY_NOTIFY) {
        display_->PropertyChanged(reinterpret_cast<const xcb_property_notify_event_t*>(event));
        return false;
    }
    if (kind != XCB_KEY_PRESS) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != display_->Root()) return false;  // typing into our windows goes on to Qt
    // True for a handled hot key keeps the event from Qt; the server events followed above return
    // false, so Qt sees them too.
    return display_->HandleRootKey(key->detail, key->state);
}

}  // namespace platform::x11
