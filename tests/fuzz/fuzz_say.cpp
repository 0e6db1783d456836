// Say scripts through the player on the program's own forms: every escape, cut escapes and
// lead bytes at the end, played step by step (waits included) for a bounded number of steps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/interpreter.h"
#include "display/form_manager.h"
#include "fuzz_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzProgram& program = fuzz::FuzzProgram::Get();
    if (formManager == nullptr) return 0;
    static const bool aliases = [] {
        for (const char* line : {"registertexturealias 0 0 smile 1", "registertexturealias 1 0 calm 2",
                                 "registertexturealias 2 1 joy 3", "registertexturealias 0 1 far 1023"})
            ExecuteCommand(line, nullptr, false);
        return true;
    }();
    (void)aliases;
    // Saying starts afresh: nothing of the last script is left to reset.
    formManager->Say(std::string(reinterpret_cast<const char*>(data), size));
    for (int step = 0; step < 4096; ++step) formManager->PlaybackStep();
    program.EndInput();
    return 0;
}
