// The exports of libtipc.so: one process-wide TipcClient.
#include "tipc/tipc.h"

#include "ipc/tipc_client.h"

namespace {

TipcClient& Client() {
    static TipcClient client;
    return client;
}

}  // namespace

extern "C" {

TIPC_API int32_t Connect(const char* name) { return Client().Connect(name); }

TIPC_API int32_t Disconnect(void) { return Client().Disconnect(); }

TIPC_API int32_t Send(const char* command, char* buffer, uint32_t size) {
    // Without a buffer the request is still sent, but its reply cannot be read.
    if (buffer == nullptr || size == 0) {
        Client().Post(command);
        return -1;
    }
    return Client().Send(command, buffer, size);
}

}
