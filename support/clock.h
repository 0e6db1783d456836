// The 32-bit millisecond clock of the program and wrap-safe deadline tests.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start, wrapping at 2^32 (timeGetTime scale): the service
// table's clock (ServiceTable::milliseconds).
uint32_t TimeGetTime();

constexpr uint32_t kNoDeadline = 0xFFFFFFFFu;  // "disarmed" / "none yet"

// Now is past the deadline when the signed 32-bit difference now - deadline is positive.
inline bool DeadlinePassed(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) > 0;
}
