// The display backend the program runs on: the first windowed backend built in that can
// open its display, otherwise null on the standard streams.
#include "platform/display.h"
#ifdef TAVIK_HAVE_WIN32
#include "platform/win32/win32_display.h"
#endif
#ifdef TAVIK_HAVE_X11
#include "platform/x11/x11_display.h"
#endif

namespace platform {

std::unique_ptr<Display> CreateDisplay() {
#ifdef TAVIK_HAVE_WIN32
    if (std::unique_ptr<Display> display = CreateWin32Display()) return display;
#endif
#ifdef TAVIK_HAVE_X11
    if (std::unique_ptr<Display> display = CreateX11Display()) return display;
#endif
    return CreateNullDisplay(true);
}

}  // namespace platform
