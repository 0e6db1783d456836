// The TIPC.M server: reads requests from the mailslot "Tavik" on a thread of its own and
// has each command run on the main thread.
#pragma once

#include <memory>

class TipcServer {
public:
    TipcServer();   // Start
    ~TipcServer();  // Stop
    TipcServer(const TipcServer&) = delete;
    TipcServer& operator=(const TipcServer&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
