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

// What RunPendingCommand runs a command with; empty (the default) is ExecuteCommand
// without echo. For tests that play the main loop.
using CommandRunner = std::function<void(const std::string& command, std::string& result)>;
void SetCommandRunner(CommandRunner runner);

// Cuts text to at most maxBytes bytes without splitting a double-byte character.
std::string CutText(const std::string& text, size_t maxBytes);
