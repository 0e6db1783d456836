// What the network services reach outside themselves: the command language, the
// characters' speech and the ticks. Start-up installs them; until then (and after
// shutdown) a script is neither run nor spoken and the ticks are left alone.
#pragma once

#include <string>

class CommandRunner;

class NetHost {
public:
    virtual ~NetHost() = default;
    // The characters speak the whole script (main thread).
    virtual void Say(const std::string& script) = 0;
    // The ticks, stopped and started again around a fetch that holds the main thread.
    virtual void StopTicks() = 0;
    virtual void StartTicks() = 0;
    // The settings written to disk at once rather than at shutdown (saynext keeps the say
    // pointer safe from a crash this way).
    virtual void SaveSettingsNow() = 0;
};

// Installs both (null: none). Main thread, before the services start.
void SetNetServices(CommandRunner* commands, NetHost* host);
CommandRunner* NetCommands();
NetHost* NetHostServices();
