#include "core/core_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "console/console_log.h"
#include "core/program_state.h"
#include "core/command_file.h"
#include "core/interpreter.h"
#include "display/form_manager.h"
#include "net/remote_scripts.h"
#include "platform/autostart.h"
#include "platform/system.h"
#include "support/clock.h"
#include "support/paths.h"

namespace {

// startatlogin [1|0]: writes or removes the entry that starts tavik at login; alone, switches it.
void StartAtLogin(const CommandArgs& args) {
    const std::string& how = args[1];
    if (!how.empty() && how != "0" && how != "1") {
        LogLine(" -> Start at login: '" + how + "' is neither 1 nor 0.");
        return;
    }
    const bool on = how.empty() ? !platform::StartsAtLogin() : how == "1";
    std::string error;
    if (platform::SetStartAtLogin(on, &error)) {
        LogLine(on ? " -> Start at login: on, '" + platform::StartAtLoginEntry() + "'." : " -> Start at login: off.");
    } else {
        LogLine(" -> Start at login cannot be changed: " + error + ".");
    }
}

// Starts a program of the program directory with a2..a9 as its arguments, without a shell.
// A program outside the program directory is refused like a missing one.
void StartSystemProgram(const CommandArgs& args) {
    std::vector<std::string> argv;
    for (int i = 1; i < CommandArgs::kMaxTokens; ++i) {
        if (!args[i].empty()) argv.push_back(args[i]);
    }
    if (argv.empty()) argv.emplace_back();
    int processId = 0;
    int threadId = 0;
    std::string path;
    if (ProgramDirectoryFile(args[1], path) && platform::StartProgram(path, argv, &processId, &threadId)) {
        LogLine(" -> Created Process, Process ID " + std::to_string(processId) + ", Thread ID " +
                std::to_string(threadId) + ".");
    } else {
        LogLine(" -> Command not found.");
    }
}

void TimeLeft(const CommandArgs& args) {
    if (!args[1].empty()) {
        LogLine(" -> This function is not available now.");
        return;
    }
    auto line = [](const char* name, uint32_t deadline) {
        int32_t d = static_cast<int32_t>(deadline - TimeGetTime());
        char text[128];
        std::snprintf(text, sizeof text, " -> %s is '%d:%d (%d)'", name, d / 60000, (d / 1000) % 60, d);
        LogLine(text);
    };
    line("sv_timeleft_saynext", saynextDeadline);
    line("sv_timeleft_reload", reloadDeadline);
}

void Minimize(const CommandArgs&) {
    ExecuteCommand("say ''", nullptr, false);
    minimized = true;
    if (formManager) formManager->Minimize();
    ExecuteCommand("pause", nullptr, false);
}

void Restore(const CommandArgs&) {
    minimized = false;
    if (formManager) formManager->Restore();
    ExecuteCommand("resume", nullptr, false);
}

void Pause(const CommandArgs&) {
    paused = true;
    LogLine(" -> paused.");
}

void Resume(const CommandArgs&) {
    paused = false;
    ScheduleSayNext();
    ScheduleReload();
    LogLine(" -> resumed.");
}

void Quit(const CommandArgs&) { RequestQuit(); }

constexpr CommandSpec kCommands[] = {
    {"call", [](const CommandArgs& args) { RunCommandFile(FindPath(args[1])); }, 1, "FILE"},
    {"system", StartSystemProgram, CommandArgs::kMaxTokens - 1, "PROGRAM [ARGUMENT...]"},
    {"startatlogin", StartAtLogin, 1, "[1|0]"},
    {"shellexecute", [](const CommandArgs& args) { platform::OpenDocument(args[1]); }, 1, "DOCUMENT"},
    {"alias", [](const CommandArgs& args) { SetAlias(args[1], args[2]); }, 2, "NAME [COMMANDLINE]",
     kDefinesCommandLine},
    {"restore", Restore, 0, ""},
    {"minimize", Minimize, 0, ""},
    {"pause", Pause, 0, ""},
    {"resume", Resume, 0, ""},
    {"quit", Quit, 0, ""},
    {"exit", Quit, 0, ""},
    {"sl", [](const CommandArgs&) { LogLine(" -> |\x83\xD6\x81\x4B\x81\x6A"); }, 0, ""},
    {"timeleft", TimeLeft, 1, ""},
};

}  // namespace

CommandTable CoreCommandTable() { return kCommands; }
