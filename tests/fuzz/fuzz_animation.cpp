// Animation definition files: the bytes as a definition registered on a pipeline (which one
// comes from the first byte, out-of-range numbers included).
#include <cstddef>
#include <cstdint>
#include <string>

#include "animation/animator.h"
#include "fuzz_program.h"
#include "support/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzProgram& program = fuzz::FuzzProgram::Get();
    if (size < 1 || animator == nullptr) return 0;
    const int pipeline = static_cast<int8_t>(data[0]) % (kPipelines + 2);
    if (!WriteWholeFile(program.Directory() + "animation.txt", data + 1, size - 1)) return 0;
    animator->RegisterAnimation(pipeline, "animation.txt");
    animator->TriggerPipelines();
    for (int i = 0; i < 64 && animator->Busy(); ++i) animator->PlayNextFrame();
    animator->MsUntilNextStart();
    animator->ClearAll();
    program.EndInput();
    return 0;
}
