// TIPC request messages: any message bytes through the server's parsing, the command run as
// the server has it run (with a result), and the reply bytes made from the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/interpreter.h"
#include "fuzz_program.h"
#include "ipc/tipc_request.h"
#include "platform/mailslot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const TipcRequest request = ParseTipcRequest(bytes, size, "0123456789abcdef0123456789abcdef");
    if (request.kind != TipcRequest::Kind::Command || !fuzz::SafeToRun(request.command)) return 0;
    fuzz::FuzzProgram& program = fuzz::FuzzProgram::Get();
    program.BeginInput();
    std::string result;
    ExecuteCommand(request.command, &result, true);
    program.EndInput();
    const std::string reply = TipcReplyBytes(result);
    if (reply.empty() || reply.size() > platform::kMailslotMaxMessage) std::abort();
    return 0;
}
