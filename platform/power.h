// Suspend and resume of the machine, as the session reports them (on Linux: logind's
// PrepareForSleep signal on the system bus).
#pragma once

#include <functional>
#include <memory>

namespace platform {

enum class PowerEvent { kSuspend, kResume };

// Delivers power events to a callback on a helper thread until it is closed.
class PowerWatch {
public:
    virtual ~PowerWatch() = default;  // Close
    // Stops the delivery: when it returns, the callback runs no more and the helper thread
    // has ended. Any thread but the helper's. A second Close does nothing.
    virtual void Close() = 0;
};

using PowerCallback = std::function<void(PowerEvent)>;

// What starts power watches: the service table's `power` (platform/services.h).
class PowerWatchFactory {
public:
    virtual ~PowerWatchFactory() = default;
    virtual std::unique_ptr<PowerWatch> Watch(PowerCallback onEvent) = 0;  // as WatchPower
};

// Starts watching through the table's factory. Where the session has no source of power
// events (no system bus, no logind) the watch delivers nothing. Never null.
std::unique_ptr<PowerWatch> WatchPower(PowerCallback onEvent);

}  // namespace platform
