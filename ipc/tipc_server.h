// The TIPC.M server: reads requests from the mailslot "Tavik" on a thread of its own and
// has each command run on the main thread. A tavik started again while one runs asks it
// through the same mailslot to show itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

class TipcServer {
public:
    // showConsole runs on the main thread after the restore that a tavik started again asks
    // for (empty: only the restore).
    explicit TipcServer(std::function<void()> showConsole = nullptr);  // Start
    ~TipcServer();  // Stop
    TipcServer(const TipcServer&) = delete;
    TipcServer& operator=(const TipcServer&) = delete;

    // The command (sent by any client name) that makes the server answer "0" and end.
    const std::string& QuitToken() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// From a tavik started while another runs for this user: asks the running one to restore
// its characters and show its console. True when it has done so within timeoutMs.
bool ShowRunningTavik(int timeoutMs);
