#include "core/command_line.h"

#include <cstdio>

#include "platform/autostart.h"
#include "platform/system.h"

#ifndef TAVIK_VERSION
#define TAVIK_VERSION "0"
#endif

const char* const kUsageLine =
    "usage: tavik [--help] [--version] [--headless] [--start-at-login | --no-start-at-login]";

namespace {

const char* const kHelp =
    "\n"
    "Shows up to two characters on the desktop and makes them speak, driven by one command\n"
    "language: from its console, command files, tavik-send and the tipc library, and the network.\n"
    "Without a display it runs headless, reading commands from standard input.\n"
    "\n"
    "  --help               print this help and end\n"
    "  --version            print the version and end\n"
    "  --headless           run without windows even on a desktop: the log on standard output,\n"
    "                       commands from standard input\n"
    "  --start-at-login     start tavik whenever you log in to the desktop, and end\n"
    "  --no-start-at-login  no longer start it at login, and end\n";

void Err(const std::string& text) { std::fputs(text.c_str(), stderr); }

int ChangeStartAtLogin(bool on) {
    std::string error;
    if (!platform::SetStartAtLogin(on, &error)) {
        Err("tavik: start at login cannot be changed: " + error + "\n");
        return 1;
    }
    platform::WriteStandardOutput(on ? "tavik starts at login: " + platform::StartAtLoginEntry() + "\n"
                                     : std::string("tavik no longer starts at login\n"));
    return 0;
}

}  // namespace

int HandleCommandLine(const std::vector<std::string>& arguments, bool* headless) {
    *headless = false;
    if (arguments.empty()) return -1;
    if (arguments.size() == 1) {
        const std::string& option = arguments[0];
        if (option == "--headless") {
            *headless = true;
            return -1;
        }
        if (option == "--help" || option == "-h") {
            platform::WriteStandardOutput(std::string(kUsageLine) + "\n" + kHelp);
            return 0;
        }
        if (option == "--version") {
            platform::WriteStandardOutput("tavik " TAVIK_VERSION "\n");
            return 0;
        }
        if (option == "--start-at-login") return ChangeStartAtLogin(true);
        if (option == "--no-start-at-login") return ChangeStartAtLogin(false);
    }
    for (const std::string& argument : arguments) {
        const bool known = argument == "--help" || argument == "-h" || argument == "--version" ||
                           argument == "--headless" || argument == "--start-at-login" ||
                           argument == "--no-start-at-login";
        if (!known) {
            Err("tavik: unknown option '" + argument + "'\n" + kUsageLine + "\n");
            return 2;
        }
    }
    Err("tavik: one option at a time\n" + std::string(kUsageLine) + "\n");
    return 2;
}
