// The exports of libtipc.so and tipc.dll: one process-wide TipcClient. The exports take turns; a
// Disconnect ends a Send that another thread waits in.
#include "tipc/tipc.h"

#include <mutex>

#include "ipc/tipc_client.h"

namespace {

struct Library {
    std::mutex turn;
    TipcClient client;

    // Unloaded or at exit: a Send still waiting on another thread ends first.
    ~Library() {
        client.Interrupt(true);
        std::lock_guard<std::mutex> wait(turn);
        client.Disconnect();
    }
};

Library& Lib() {
    static Library library;
    return library;
}

}  // namespace

extern "C" {

TIPC_API int32_t TIPC_CALL Connect(const char* name) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> turn(lib.turn);
    return lib.client.Connect(name);
}

TIPC_API int32_t TIPC_CALL Disconnect(void) {
    Library& lib = Lib();
    lib.client.Interrupt(true);  // a Send waiting for its reply gives its turn up
    int32_t result;
    {
        std::lock_guard<std::mutex> turn(lib.turn);
        result = lib.client.Disconnect();
    }
    lib.client.Interrupt(false);
    return result;
}

TIPC_API int32_t TIPC_CALL Send(const char* command, char* buffer, uint32_t size) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> turn(lib.turn);
    // Without a buffer the request is still sent, but its reply cannot be read: it is
    // dropped before the next request goes out.
    if (buffer == nullptr || size == 0) {
        lib.client.Post(command);
        return -1;
    }
    return lib.client.Send(command, buffer, size);
}

}
