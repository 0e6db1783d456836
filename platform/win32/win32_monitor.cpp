// The win32 backend's screen: the work area, and the density it draws for.
#include "platform/display_scale.h"
#include "platform/win32/win32_internal.h"

namespace platform::win32 {

Rect Win32Display::WorkArea() {
    RECT r;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0))
        r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // Inside the device pixels of the area: a far edge between units rounds inwards.
    return Rect{-ToUnits(-r.left, scale_), -ToUnits(-r.top, scale_), ToUnits(r.right, scale_),
                ToUnits(r.bottom, scale_)};
}

// Tells the system that this program draws for the screen's density itself, before any
// window is made: otherwise a screen of more than 96 DPI would get the windows stretched by
// the system, blurred and with their shapes off by a pixel. System awareness, as the
// program's manifest declares it; the calls are looked up, as older systems lack them.
void BecomeDpiAware() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return;
    using ContextFn = BOOL(WINAPI*)(HANDLE);
    if (auto setContext = reinterpret_cast<ContextFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
        // DPI_AWARENESS_CONTEXT_SYSTEM_AWARE; refused when the manifest has set it already.
        if (setContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2))) || GetLastError() == ERROR_ACCESS_DENIED)
            return;
    }
    if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        using AwarenessFn = HRESULT(WINAPI*)(int);
        auto setAwareness =
            reinterpret_cast<AwarenessFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        const HRESULT result = setAwareness ? setAwareness(1 /* PROCESS_SYSTEM_DPI_AWARE */) : E_NOTIMPL;
        if (SUCCEEDED(result) || result == E_ACCESSDENIED) return;  // the module stays loaded
        FreeLibrary(shcore);
    }
    using AwareFn = BOOL(WINAPI*)();
    if (auto setAware = reinterpret_cast<AwareFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware"))))
        setAware();
}

// The whole-number scale of the system's DPI (96 is 1), as DisplayScaleOf makes it.
int SystemScale(std::string& warning) {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    ScaleSettings settings;
    settings.xftDpi = dpi > 0 ? dpi : 96;
    return DisplayScaleOf(settings, warning);
}

}  // namespace platform::win32
