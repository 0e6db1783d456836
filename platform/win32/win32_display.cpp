// The win32 display backend. Every window is a WS_POPUP tool window of a class named after
// it; the window procedure forwards the messages the program's procedures know under their
// own numbers. Each window keeps a copy of what it shows, so that WM_PAINT can put it back.
// Posts to our windows, sends from other threads and tasks travel through a hidden message
// window on the main thread's queue, in the order they were made. Text is code page 932
// bytes throughout, converted to UTF-16 for the wide calls (titles, menus, the edit line,
// fonts and drawing), so that it shows right whatever the system's code page; fonts are of
// SHIFTJIS_CHARSET. On a screen of high density every window is Scale() times as large as
// its units, and places, shapes and the mouse are converted at this edge.
// This file: the display's start and end. The other concerns are in files of their own:
// win32_events.cpp (the message loop and the hidden message window), win32_window.cpp,
// win32_monitor.cpp (the work area and the screen's density), win32_input.cpp,
// win32_menu.cpp and win32_fonts.cpp (text and drawing it).
#include "platform/win32/win32_display.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/win32_internal.h"

namespace platform {
namespace win32 {

Win32Display::Win32Display(HINSTANCE instance, HWND messageWindow, int scale, std::string warning)
    : instance_(instance), messageWindow_(messageWindow), mainThread_(std::this_thread::get_id()), scale_(scale),
      warning_(std::move(warning)), menus_(instance) {
    SetWindowLongPtrA(messageWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Windows before 2000 lack it: the windows then stay opaque.
    if (HMODULE user32 = GetModuleHandleA("user32.dll"))
        setLayered_ = reinterpret_cast<SetLayeredWindowAttributesFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetLayeredWindowAttributes")));
}

Win32Display::~Win32Display() {
    SetWindowLongPtrA(messageWindow_, GWLP_USERDATA, 0);
    DrainMessageWindow();
    forms_.DestroyAll();
    menus_.DestroyOwner();
    ::DestroyWindow(messageWindow_);
    DrainMessageWindow();
    forms_.FreeRetired();
    if (editFont_) DeleteObject(editFont_);
}

}  // namespace win32

std::unique_ptr<Display> CreateWin32Display() {
    win32::BecomeDpiAware();
    std::string warning;
    const int scale = win32::SystemScale(warning);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSA messageClass;
    std::memset(&messageClass, 0, sizeof messageClass);
    messageClass.lpfnWndProc = win32::MessageWindowProc;
    messageClass.hInstance = instance;
    messageClass.lpszClassName = win32::kMessageClass;
    if (!RegisterClassA(&messageClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        std::fprintf(stderr, "tavik: cannot register the message window class (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    HWND messageWindow =
        CreateWindowExA(0, win32::kMessageClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!messageWindow) {
        std::fprintf(stderr, "tavik: cannot create the message window (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    return std::make_unique<win32::Win32Display>(instance, messageWindow, scale, warning);
}

}  // namespace platform
