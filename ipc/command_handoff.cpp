// The hand-off of commands from receiving threads to the main thread. Submitters take
// turns (at most one command is pending); the main thread runs it on its 50 ms tick and
// wakes the submitter with the result.
#include "ipc/command_handoff.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "base/command_runner.h"
#include "base/lists.h"
#include "base/log.h"
#include "base/text.h"

namespace {

struct Handoff {
    std::mutex guard;                 // the queue guard; also guards everything below
    std::condition_variable changed;  // a turn ended, a command was run, or shutdown
    bool busy = false;                // a submitter holds the hand-off ("TavikTIPC")
    bool shutdown = false;
    PairList handoffQueue;            // (event name, command)
    std::string handoffResult;
    uint64_t submitted = 0;           // ticket of the latest queued command
    uint64_t finished = 0;            // ticket of the latest command run
    CommandRunner* commands = nullptr;
    HandoffRunner runner;
    std::atomic<bool> pending{false};  // a command is queued (read without the guard)
    std::function<void()> arrived;
};

Handoff& State() {
    static Handoff* state = new Handoff;  // lives as long as the process, past static destructors
    return *state;
}

}  // namespace

bool SubmitCommand(const std::string& eventName, const std::string& command, std::string& result) {
    Handoff& h = State();
    std::unique_lock<std::mutex> lock(h.guard);
    h.changed.wait(lock, [&] { return !h.busy || h.shutdown; });
    if (h.shutdown) {
        result.clear();
        return false;
    }
    h.busy = true;
    h.handoffQueue.PushPair(eventName, command);
    h.pending = true;
    const uint64_t ticket = ++h.submitted;
    if (h.arrived) h.arrived();
    h.changed.wait(lock, [&] { return h.finished >= ticket || h.shutdown; });
    const bool ran = h.finished >= ticket;
    if (ran) {
        result = h.handoffResult;
    } else {
        result.clear();
    }
    h.busy = false;
    h.changed.notify_all();
    return ran;
}

void RunPendingCommand() {
    Handoff& h = State();
    TextList pair;
    CommandRunner* commands = nullptr;
    HandoffRunner runner;
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(h.guard);
        if (h.handoffQueue.Count() == 0) return;
        h.handoffQueue.PopFront(pair);
        h.pending = false;
        ticket = h.submitted;  // at most one command is pending: the latest one
        runner = h.runner;
        commands = h.commands;
    }
    const std::string eventName = pair.GetString(0);
    const std::string command = pair.GetString(1);
    LogLine(CutText(eventName + " : " + (commands ? commands->ShownAs(command) : command), 255));
    std::string result;
    if (runner) {
        result = "0";
        runner(command, result);
    } else if (commands) {
        commands->Run(command, &result, false);
    }
    std::lock_guard<std::mutex> lock(h.guard);
    h.handoffResult = result;
    h.finished = ticket;
    h.changed.notify_all();
}

bool CommandPending() { return State().pending; }

void SetCommandArrivalHook(std::function<void()> hook) {
    Handoff& h = State();
    std::lock_guard<std::mutex> lock(h.guard);
    h.arrived = std::move(hook);
}

void ShutdownCommandHandoff() {
    Handoff& h = State();
    std::lock_guard<std::mutex> lock(h.guard);
    h.shutdown = true;
    // Commands not yet taken are never run; their submitters are released below.
    h.handoffQueue.Clear();
    h.pending = false;
    h.changed.notify_all();
}

void ReopenCommandHandoff() {
    Handoff& h = State();
    std::lock_guard<std::mutex> lock(h.guard);
    h.shutdown = false;
}

void SetHandoffCommands(CommandRunner* commands) {
    Handoff& h = State();
    std::lock_guard<std::mutex> lock(h.guard);
    h.commands = commands;
}

void SetHandoffRunner(HandoffRunner runner) {
    Handoff& h = State();
    std::lock_guard<std::mutex> lock(h.guard);
    h.runner = std::move(runner);
}
