/*
 * Shares one display pointer between threads through an atomic; the pointer is not owned.
 */
#include <atomic>

#include "platform/display.h"

namespace platform {

namespace {
std::atomic<Display*> current{nullptr};
}

Display* CurrentDisplay() { return current.load(); }
void SetCurrentDisplay(Display* display) { current.store(display); }

}  // namespace platform
