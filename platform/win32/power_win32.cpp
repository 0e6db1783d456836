// Power events on Windows reach the windows themselves as WM_POWERBROADCAST, which the
// display backend delivers; this watch has nothing of its own to report.
#include "platform/power.h"
#include "platform/system_services.h"

namespace platform {

namespace {

class QuietWatch : public PowerWatch {
public:
    void Close() override {}
};

class QuietPower : public PowerWatchFactory {
public:
    std::unique_ptr<PowerWatch> Watch(PowerCallback) override { return std::make_unique<QuietWatch>(); }
};

}  // namespace

PowerWatchFactory& system_calls::Power() {
    static QuietPower* power = new QuietPower;  // lives past static destructors
    return *power;
}

}  // namespace platform
