// The win32 display backend: windows, regions, layered opacity, GDI drawing, menus, the
// EDIT control and hot keys on the system calls Windows itself offers.
#pragma once

#include <memory>

#include "platform/display.h"

namespace platform {

// Null when the window classes or the message window cannot be created.
std::unique_ptr<Display> CreateWin32Display();

}  // namespace platform
