// The x11 backend's input: the cursor, the mouse capture, the foreground window, hot keys
// grabbed on the root window, and the console's edit line.
#include "platform/x11/x11_hot_keys.h"

#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>

#include "platform/x11/x11_internal.h"
#include "platform/x11/x11_keys.h"
#include "platform/x11/x11_text.h"

namespace platform::x11 {

// The lock masks are asked of the server once, here. Register, Ungrab and Match all work from this
// one value, so a key is let go with the same combinations it was grabbed with.
HotKeys::HotKeys(xcb_connection_t* conn, xcb_window_t root)
    : conn_(conn), root_(root), lockMasks_(LockModifierMasks(conn)) {}

bool HotKeys::Register(WindowHandle window, int id, uint32_t modifiers, xcb_keycode_t keycode) {
    // The old key goes first and isn't brought back: when the new one is refused, the id is left
    // without a key.
    Unregister(window, id);
    uint16_t mods = 0;
    if (modifiers & kModAlt) mods |= XCB_MOD_MASK_1;
    if (modifiers & kModControl) mods |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kModShift) mods |= XCB_MOD_MASK_SHIFT;
    HotKey key{window, id, keycode, mods};
    // All grabs go out at once and are checked after: one round trip, not one per grab.
    const std::vector<uint16_t> combinations = LockCombinations();
    std::vector<xcb_void_cookie_t> cookies;
    // The server compares a grab's modifiers exactly, so a key grabbed without the lock bits would
    // not fire while Caps Lock or Num Lock is on. Ctrl+Alt is 0x0C; with Num Lock on Mod2 it is
    // grabbed as 0x0C, 0x0E, 0x1C and 0x1E.
    for (uint16_t locks : combinations)
        cookies.push_back(xcb_grab_key_checked(conn_, 1, root_, static_cast<uint16_t>(mods | locks), keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::vector<bool> held(cookies.size(), true);
    bool refused = false;  // BadAccess: another program holds this key
    // The loop goes on after a refusal, because held must tell for every combination whether its
    // grab stands. The error is ours to free.
    for (size_t i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(conn_, cookies[i])) {
            std::free(error);
            refused = true;
            held[i] = false;
        }
    }
    // All or nothing: a key that worked only in some lock states is not kept, so the grabs that
    // did succeed are undone.
    if (refused) {
        for (size_t i = 0; i < cookies.size(); ++i)
            if (held[i])
                xcb_ungrab_key(conn_, keycode, root_, static_cast<uint16_t>(mods | combinations[i]));
        // An ungrab only sits in the output buffer, and nothing after it here would send it.
        xcb_flush(conn_);
        return false;
    }
    // Reached only when every combination was granted, so keys_ lists no key that is grabbed in
    // part.
    keys_.push_back(key);
    return true;
}

// Register clears the pair before adding it, so at most one entry fits and the search can stop
// there. An unknown pair is ignored.
void HotKeys::Unregister(WindowHandle window, int id) {
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        if (it->window == window && it->id == id) {
            // Ungrab reads the entry through a reference, so it has to run before the erase.
            Ungrab(*it);
            keys_.erase(it);
            xcb_flush(conn_);
            return;
        }
    }
}

void HotKeys::UnregisterWindow(WindowHandle window) {
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->window == window) {
            Ungrab(*it);
            // Erasing moves the next entry into this place; stepping on as well would skip it.
            it = keys_.erase(it);
        } else {
            ++it;
        }
    }
}

void HotKeys::Clear() {
    for (const HotKey& k : keys_) Ungrab(k);
    keys_.clear();
}

// The pointer leads into keys_ and holds only until a key is next added or removed. When two
// entries have the same key, the one registered first is found.
const HotKey* HotKeys::Match(xcb_keycode_t keycode, uint16_t state) const {
    // Drops the lock bits and the mouse button bits, which the grabbed modifiers never contain.
    // With Ctrl+Alt and Num Lock on, the state 0x1C less the locks 0x12 gives 0x0C, as Register
    // stored it.
    uint16_t relevant = static_cast<uint16_t>(
        state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 |
                 XCB_MOD_MASK_4 | XCB_MOD_MASK_5 | XCB_MOD_MASK_2) & ~lockMasks_);
    for (const HotKey& key : keys_)
        if (key.keycode == keycode && key.modifiers == relevant) return &key;
    return nullptr;
}

std::vector<uint16_t> HotKeys::LockCombinations() const {
    // With Num Lock on Mod2 the masks are 0x12, which leaves 0x10 here and gives 0x00, 0x02, 0x10
    // and 0x12.
    uint16_t numLock = static_cast<uint16_t>(lockMasks_ & ~XCB_MOD_MASK_LOCK);
    return {0, XCB_MOD_MASK_LOCK, numLock, static_cast<uint16_t>(numLock | XCB_MOD_MASK_LOCK)};
}

// Leaves both the entry in keys_ and the flush to the caller.
void HotKeys::Ungrab(const HotKey& key) {
    for (uint16_t locks : LockCombinations())
        xcb_ungrab_key(conn_, key.keycode, root_, static_cast<uint16_t>(key.modifiers | locks));
}

// Qt runs unscaled, so its position is in device pixels. At scale 2, x = 301 becomes 150 and x =
// -1 becomes -1, not 0.
Point X11Display::CursorPos() {
    if (lost_) return Point{};
    QPoint p = QCursor::pos();
    return Point{ToUnits(p.x(), scale_), ToUnits(p.y(), scale_)};
}

void X11Display::SetCapture(WindowHandle window) {
    if (FormWidget* widget = Find(window)) widget->grabMouse();
}

// Frees whichever widget of this program holds the mouse, not that of a certain window.
void X11Display::ReleaseCapture() {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

WindowHandle X11Display::ForegroundWindow() {
    // A hidden window is never the foreground one, although Qt may still name it as
    // the focus window until the server's FocusOut arrives.
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->isVisible()) {
        // The focus may be on a toolkit window that isn't registered, such as a menu; then the
        // root's property decides.
        auto handle = static_cast<WindowHandle>(focus->winId());
        if (IsOurs(handle)) return handle;
    }
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, root_, atomActive_, XCB_ATOM_WINDOW, 0, 1), nullptr);
    WindowHandle active = 0;
    // The reply is null when the request fails, and the property may be absent or of another type.
    // In these cases active stays 0.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        active = *static_cast<uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    // The property can lag behind a hide just as Qt's focus can. A window that isn't ours is
    // returned as it is.
    if (FormWidget* widget = Find(active); widget && !widget->isVisible()) return 0;
    return active;
}

void X11Display::SetForeground(WindowHandle window) {
    FormWidget* widget = Find(window);
    if (!widget) return;
    widget->raise();
    widget->activateWindow();
}

bool X11Display::RegisterHotKey(WindowHandle window, int id, uint32_t modifiers, uint32_t virtualKey) {
    if (!Find(window)) return false;
    xcb_keycode_t keycode = KeycodeOf(conn_, KeysymOfVirtualKey(virtualKey));
    // Zero must not reach the grab: X reads keycode 0 as any key, and every key with these
    // modifiers would be taken.
    if (keycode == 0) return false;
    return hotKeys_->Register(window, id, modifiers, keycode);
}

void X11Display::UnregisterHotKey(WindowHandle window, int id) { hotKeys_->Unregister(window, id); }

// A key press on the root window: one of our hot keys, delivered as kWmHotKey.
bool X11Display::HandleRootKey(xcb_keycode_t keycode, uint16_t state) {
    const HotKey* key = hotKeys_->Match(keycode, state);
    if (!key) return false;
    // Posted rather than sent, so the window's procedure doesn't run inside the event filter.
    Post(key->window, kWmHotKey, static_cast<uintptr_t>(key->id), 0);
    return true;
}

// An unknown window, one without an edit line and an empty line all give the same empty string.
std::string X11Display::EditText(WindowHandle window) {
    FormWidget* widget = Find(window);
    return widget && widget->edit ? ToCp932(widget->edit->text()) : std::string();
}

void X11Display::SetEditText(WindowHandle window, const std::string& cp932) {
    FormWidget* widget = Find(window);
    if (!widget || !widget->edit) return;
    widget->edit->setText(FromCp932(cp932));
    widget->edit->end(false);
}

void X11Display::FocusEdit(WindowHandle window) {
    FormWidget* widget = Find(window);
    if (!widget || !widget->edit) return;
    // Keys reach the edit line only while its window is the active one, so focus within the window
    // is not enough.
    if (!widget->isActiveWindow()) widget->activateWindow();
    widget->edit->setFocus(Qt::OtherFocusReason);
}

void X11Display::SetEditColors(WindowHandle window, uint32_t backColor, uint32_t textColor) {
    FormWidget* widget = Find(window);
    if (!widget || !widget->edit) return;
    QPalette palette = widget->edit->palette();
    // Qt picks the colours by the window's state; with one group left out, the line would change
    // colour when its window loses activation. The other roles keep what they had.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, FromColorRef(backColor));
        palette.setColor(group, QPalette::Window, FromColorRef(backColor));
        palette.setColor(group, QPalette::Text, FromColorRef(textColor));
    }
    widget->edit->setPalette(palette);
}

}  // namespace platform::x11
