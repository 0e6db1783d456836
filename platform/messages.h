// Window messages, virtual keys and hot-key modifiers under their Win32 numbers. Every
// display backend delivers these to the window procedures, and hook windows of other
// programs receive the same numbers on every platform.
#pragma once

#include <cstdint>

namespace platform {

enum : uint32_t {
    WM_DESTROY = 0x0002,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_WINDOWPOSCHANGING = 0x0046,  // lParam: WindowPos*, which the procedure may change
    WM_KEYDOWN = 0x0100,            // wParam: virtual key; lParam: KeyModifiers bits
    WM_COMMAND = 0x0111,            // low 16 bits of wParam: menu item ID
    WM_CTLCOLOREDIT = 0x0133,
    WM_MOUSEMOVE = 0x0200,          // lParam: client x (low 16 bits), y (high 16 bits)
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_POWERBROADCAST = 0x0218,
    WM_HOTKEY = 0x0312,             // wParam: hot-key identifier
    WM_USER = 0x0400,
};

// Power notifications in wParam of WM_POWERBROADCAST.
enum : uint32_t { PBT_APMSUSPEND = 4, PBT_APMRESUMESUSPEND = 7 };

// Virtual keys.
enum : uint32_t {
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_CONTROL = 0x11,
    VK_SPACE = 0x20,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
};

// lParam bits of WM_KEYDOWN as the backends deliver them.
enum : intptr_t { KEYMOD_CONTROL = 1, KEYMOD_SHIFT = 2, KEYMOD_ALT = 4 };

// Hot-key modifiers.
enum : uint32_t { MOD_ALT = 0x0001, MOD_CONTROL = 0x0002, MOD_SHIFT = 0x0004 };

// lParam of WM_WINDOWPOSCHANGING: the position a window is about to take.
struct WindowPos {
    int x;
    int y;
};

// Packs client coordinates the way mouse messages carry them.
inline intptr_t MakePointParam(int x, int y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
inline int PointParamX(intptr_t lParam) { return static_cast<int16_t>(lParam & 0xFFFF); }
inline int PointParamY(intptr_t lParam) { return static_cast<int16_t>((lParam >> 16) & 0xFFFF); }

}  // namespace platform
