// The autostart entry: written, removed and looked for in the user's config folder.
#include "support/autostart.h"

#include <filesystem>
#include <system_error>

#include "platform/file_names.h"
#include "platform/system.h"
#include "support/paths.h"

namespace {

// One argument of an Exec line: in double quotes when it holds a reserved character, with
// '"', '`', '$' and '\' escaped; '%' doubled everywhere (field codes start with it).
std::string ExecArgument(const std::string& argument) {
    bool quote = argument.empty();
    std::string escaped;
    for (char c : argument) {
        if (c == '%') {
            escaped += "%%";
            continue;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) quote = true;
        escaped += c;
    }
    return quote ? "\"" + escaped + "\"" : escaped;
}

}  // namespace

std::string AutostartEntryText(const std::string& executable) {
    // Inside the quotes, a backslash is itself escaped once more by the key-value format.
    std::string exec;
    for (char c : ExecArgument(executable)) {
        if (c == '\\') exec += '\\';
        exec += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=tavik\n"
           "Comment=Characters that stand on your desktop and speak\n"
           "Exec=" + exec + "\n"
           "Icon=tavik\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartEntryPath() {
    const std::string config = platform::UserBaseFolders().config;
    return config.empty() ? std::string() : config + "autostart/tavik.desktop";
}

bool StartsAtLogin() { return FileExists(AutostartEntryPath()); }

bool SetStartAtLogin(bool on, std::string* error) {
    const std::string path = AutostartEntryPath();
    auto failed = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (path.empty()) return failed("there is no home folder");
    std::error_code code;
    if (!on) {
        std::filesystem::remove(platform::NativePath(path), code);
        return code ? failed("'" + path + "' cannot be removed: " + code.message()) : true;
    }
    const std::string executable = platform::ExecutablePath();
    if (executable.empty()) return failed("the program's own path is unknown");
    std::filesystem::create_directories(platform::NativePath(DirectoryOf(path)), code);
    const std::string text = AutostartEntryText(executable);
    if (!WriteWholeFile(path, text.data(), text.size())) return failed("'" + path + "' cannot be written");
    return true;
}
