// The program's millisecond clock: the system's, through the service table (where tests
// replace it).
#include "support/clock.h"

#include "platform/system.h"

uint32_t TimeGetTime() { return platform::Milliseconds(); }
