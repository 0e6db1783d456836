// Hot keys of the x11 backend: keys grabbed on the root window for our windows.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "platform/display.h"

namespace platform::x11 {

struct HotKey {
    WindowHandle window;
    int id;
    xcb_keycode_t keycode;
    uint16_t modifiers;
};

// The keys grabbed, each with every combination of the lock modifiers. Main thread.
class HotKeys {
public:
    HotKeys(xcb_connection_t* conn, xcb_window_t root);

    // Grabs the key (kMod bits) for the window under the id, in place of the one it had;
    // false when another program holds the key.
    bool Register(WindowHandle window, int id, uint32_t modifiers, xcb_keycode_t keycode);
    void Unregister(WindowHandle window, int id);
    // Lets go of the window's keys (without a flush).
    void UnregisterWindow(WindowHandle window);
    // Lets go of every key (without a flush).
    void Clear();
    // The hot key that a key press on the root window is; null when it is none of ours.
    const HotKey* Match(xcb_keycode_t keycode, uint16_t state) const;

private:
    std::vector<uint16_t> LockCombinations() const;
    void Ungrab(const HotKey& key);

    xcb_connection_t* conn_;
    xcb_window_t root_;
    uint16_t lockMasks_ = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
    std::vector<HotKey> keys_;
};

}  // namespace platform::x11
