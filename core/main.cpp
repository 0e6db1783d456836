// Program entry: picks the display backend (x11 when a display can be opened, otherwise
// null) and runs tavik.
#include <memory>

#include "core/app.h"
#include "platform/display.h"
#ifdef TAVIK_HAVE_X11
#include "platform/x11/x11_display.h"
#endif

int main() {
    std::unique_ptr<platform::Display> display;
#ifdef TAVIK_HAVE_X11
    display = platform::CreateX11Display();
#endif
    if (!display) display = platform::CreateNullDisplay(true);
    return RunTavik(std::move(display));
}
