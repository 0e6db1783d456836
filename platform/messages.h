// Window messages, virtual keys and hot-key modifiers under their Win32 numbers. Every
// display backend delivers these to the window procedures, and hook windows of other
// programs receive the same numbers on every platform.
#pragma once

#include <cstdint>

namespace platform {

enum : uint32_t {
    kWmDestroy = 0x0002,
    kWmPaint = 0x000F,
    kWmClose = 0x0010,
    kWmWindowPosChanging = 0x0046,  // lParam: WindowPos*, which the procedure may change
    kWmKeyDown = 0x0100,            // wParam: virtual key; lParam: KeyModifiers bits
    kWmCommand = 0x0111,            // low 16 bits of wParam: menu item ID
    kWmCtlColorEdit = 0x0133,
    kWmMouseMove = 0x0200,          // lParam: client x (low 16 bits), y (high 16 bits)
    kWmLButtonDown = 0x0201,
    kWmLButtonUp = 0x0202,
    kWmRButtonDown = 0x0204,
    kWmRButtonUp = 0x0205,
    kWmPowerBroadcast = 0x0218,
    kWmHotKey = 0x0312,             // wParam: hot-key identifier
    kWmUser = 0x0400,
};

// Power notifications in wParam of kWmPowerBroadcast.
enum : uint32_t { kPbtApmSuspend = 4, kPbtApmResumeSuspend = 7 };

// Virtual keys.
enum : uint32_t {
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkControl = 0x11,
    kVkSpace = 0x20,
    kVkEnd = 0x23,
    kVkHome = 0x24,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
};

// lParam bits of kWmKeyDown as the backends deliver them.
enum : intptr_t { kKeyModControl = 1, kKeyModShift = 2, kKeyModAlt = 4 };

// Hot-key modifiers.
enum : uint32_t { kModAlt = 0x0001, kModControl = 0x0002, kModShift = 0x0004 };

// lParam of kWmWindowPosChanging: the position a window is about to take.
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
