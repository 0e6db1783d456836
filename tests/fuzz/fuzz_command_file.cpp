// Command files: the bytes as a file in the program directory, read by ReadLines (CR LF,
// 0x1A, lines cut into 1022-byte pieces) and every line run by ExecuteCommand on the null
// display.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "core/command_file.h"
#include "fuzz_program.h"
#include "support/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!fuzz::SafeToRun(bytes)) return -1;
    fuzz::FuzzProgram& program = fuzz::FuzzProgram::Get();
    program.BeginInput();
    const std::string path = program.Directory() + "fuzz.txt";
    if (!WriteWholeFile(path, data, size)) return 0;
    RunCommandFile(path);
    program.EndInput();
    return 0;
}
