// Program entry: runs tavik on the display backend the platform chooses.
#include "core/program.h"
#include "platform/display.h"
#include "platform/system.h"

int main() {
    platform::ShareAllocatorPool();
    return RunTavik(platform::CreateDisplay());
}
