/*
 * Turns the raw bytes of one mailslot message into a request, and the result of a command into the
 * bytes of its answer. Size is judged first, then the client name, then the command, so a message
 * that names the server's own mailslot is classed as such even when it carries the quit token.
 */
#include "ipc/tipc_request.h"

#include <cstring>

#include "base/text.h"
#include "ipc/command_handoff.h"
#include "ipc/tipc_client.h"
#include "platform/mailslot.h"

namespace {
constexpr size_t kMaxRequest = platform::kMailslotMaxMessage - 1;
}  // namespace

TipcRequest ParseTipcRequest(const char* bytes, size_t size, const std::string& quitToken) {
    TipcRequest request;
    if (size > kMaxRequest) {
        request.kind = TipcRequest::Kind::TooLong;
        return request;
    }
    // Bytes behind a NUL are ignored: "A\tb\0c" gives client "A" and command "b".
    const void* nul = std::memchr(bytes, '\0', size);
    const std::string text(bytes, nul ? static_cast<const char*>(nul) - bytes : size);
    GetToken(request.clientName, text, '\t', 0, false);
    GetToken(request.command, text, '\t', 1, false);
    if (request.clientName == TipcClient::kServerMailslot) {
        // Its reply would come back here as a request, and so on for ever.
        request.kind = TipcRequest::Kind::OwnMailslot;
    } else if (!quitToken.empty() && request.command == quitToken) {
        request.kind = TipcRequest::Kind::Quit;
    } else if (request.command == kTipcShowRequest) {
        request.kind = TipcRequest::Kind::Show;
    }
    return request;
}

std::string TipcReplyBytes(const std::string& result) {
    return result.empty() ? std::string(1, '\0') : CutText(result, platform::kMailslotMaxMessage);
}
