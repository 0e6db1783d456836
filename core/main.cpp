// Program entry: the command-line options, then tavik on the display backend the platform
// chooses (or headless when asked).
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/program.h"
#include "platform/display.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    platform::ConnectStandardStreams();
    bool headless = false;
    const int answered =
        HandleCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), &headless);
    if (answered >= 0) return answered;
    platform::ConfigureAllocator();
    return RunTavik(headless ? platform::CreateNullDisplay(true) : platform::CreateDisplay());
}
