// The x11 display backend (Qt 6 Widgets on the xcb platform plugin).
#pragma once

#include <memory>

#include "platform/display.h"

namespace platform {

// Null when no X display can be opened.
std::unique_ptr<Display> CreateX11Display();

}  // namespace platform
