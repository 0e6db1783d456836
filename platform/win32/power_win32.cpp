// Power events on Windows reach the windows themselves as WM_POWERBROADCAST, which the
// display backend delivers; this watch has nothing of its own to report.
#include <mutex>

#include "platform/power.h"

namespace platform {

namespace {

class QuietWatch : public PowerWatch {
public:
    void Close() override {}
};

std::mutex factoryMutex;
PowerWatchFactory testFactory;

}  // namespace

std::unique_ptr<PowerWatch> WatchPower(PowerCallback onEvent) {
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        if (testFactory) return testFactory(std::move(onEvent));
    }
    return std::make_unique<QuietWatch>();
}

void SetPowerWatchFactory(PowerWatchFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    testFactory = std::move(factory);
}

}  // namespace platform
