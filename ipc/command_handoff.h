// Moves commands from receiving threads to the main thread and the result text back.
#pragma once

#include <functional>
#include <string>

// Receiving thread: queues the command and waits until the main thread has run it (or
// until the hand-off is shut down, which leaves result empty and returns false).
bool SubmitCommand(const std::string& eventName, const std::string& command, std::string& result);
// Main thread, every 50 ms tick: runs at most one queued command.
void RunPendingCommand();
// Any thread: true while a command waits to be run.
bool CommandPending();
// Called on the submitting thread right after a command was queued (set before any
// submitter runs), so that the main loop can wake its ticks.
void SetCommandArrivalHook(std::function<void()> hook);
// Releases every waiting submitter and refuses new ones (shutdown).
void ShutdownCommandHandoff();
// Accepts submitters again after ShutdownCommandHandoff (a server started anew).
void ReopenCommandHandoff();

class CommandRunner;

// What RunPendingCommand runs a command with, without echo, and logs it as (installed by
// start-up; null: the command is logged as it came and not run).
void SetHandoffCommands(CommandRunner* commands);
// A stand-in for the command language that tests playing the main loop run commands with
// instead (empty: none). result is "0" when it is called.
using HandoffRunner = std::function<void(const std::string& command, std::string& result)>;
void SetHandoffRunner(HandoffRunner runner);

