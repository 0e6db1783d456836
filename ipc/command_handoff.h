// Moves commands from receiving threads to the main thread and the result text back.
#pragma once

#include <string>

// Receiving thread: queues the command and waits until the main thread has run it (or
// until the hand-off is shut down, which leaves result empty and returns false).
bool SubmitCommand(const std::string& eventName, const std::string& command, std::string& result);
// Main thread, every 50 ms tick: runs at most one queued command.
void RunPendingCommand();
// Releases every waiting submitter and refuses new ones (shutdown).
void ShutdownCommandHandoff();
