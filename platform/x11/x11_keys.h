// Keys between Qt, X and the Win32 numbers the window procedures expect.
#pragma once

#include <xcb/xcb.h>

#include <Qt>
#include <cstdint>

namespace platform::x11 {

// Win32 virtual key of a Qt key; 0xFF for a key without one.
uint32_t VirtualKeyOf(int qtKey);
// kKeyMod bits of Qt modifiers.
intptr_t KeyModifiersOf(Qt::KeyboardModifiers modifiers);
// X keysym of a virtual key (hot keys); 0 when there is none.
uint32_t KeysymOfVirtualKey(uint32_t virtualKey);
// The first keycode that produces the keysym; 0 when none does.
xcb_keycode_t KeycodeOf(xcb_connection_t* connection, uint32_t keysym);
// Caps Lock plus the modifier that Num Lock sets (Mod2 when the server does not say).
uint16_t LockModifierMasks(xcb_connection_t* connection);

}  // namespace platform::x11
