// Start at login on Linux: the autostart entry in the user's config folder, written, removed
// and read for whether the desktop starts it.
#include "platform/autostart.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include "platform/system.h"
#include "platform/system_services.h"

namespace platform {
namespace {

// Creates the folders missing on the way to `folder` for the user alone (0700, as the XDG
// rules ask of the folders a program creates, ~/.config among them); folders that exist keep
// their modes.
void CreateOwnerOnlyFolders(const std::filesystem::path& folder) {
    std::filesystem::path at;
    for (const std::filesystem::path& part : folder) {
        at /= part;
        mkdir(at.c_str(), 0700);  // EEXIST for the folders that are there
    }
}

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

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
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

bool AutostartEntryEnabled(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        const std::string_view trimmed = Trimmed(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        if (trimmed.front() == '[') {
            inEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        const size_t equals = trimmed.find('=');
        if (!inEntry || equals == std::string_view::npos) continue;
        const std::string_view key = Trimmed(trimmed.substr(0, equals));
        const std::string_view value = Trimmed(trimmed.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

namespace {

// The desktop's autostart entry in the user's config folder.
class DesktopEntryStartAtLogin : public StartAtLoginService {
public:
    std::string Entry() override {
        const std::string config = UserBaseFolders().config;
        return config.empty() ? std::string() : config + "autostart/tavik.desktop";
    }

    bool Enabled() override {
        const std::string path = Entry();
        if (path.empty()) return false;
        std::ifstream file(path, std::ios::binary);
        if (!file) return false;
        std::ostringstream text;
        text << file.rdbuf();
        return AutostartEntryEnabled(text.str());
    }

    bool Set(bool on, std::string* error) override {
        const std::string path = Entry();
        auto failed = [&](const std::string& why) {
            if (error) *error = why;
            return false;
        };
        if (path.empty()) return failed("there is no home folder");
        std::error_code code;
        if (!on) {
            std::filesystem::remove(path, code);
            return code ? failed("'" + path + "' cannot be removed: " + code.message()) : true;
        }
        const std::string executable = ExecutablePath();
        if (executable.empty()) return failed("the program's own path is unknown");
        CreateOwnerOnlyFolders(std::filesystem::path(path).parent_path());
        const std::string text = AutostartEntryText(executable);
        const ServiceTable& calls = Services();
        FileHandle file = calls.openForWriting(path.c_str(), OpenMode::Truncate, -1);
        bool written = file != kNoFile && calls.writeFile(file, text.data(), text.size());
        if (file != kNoFile && !calls.closeFile(file)) written = false;
        return written ? true : failed("'" + path + "' cannot be written");
    }
};

}  // namespace

StartAtLoginService& system_calls::StartAtLogin() {
    static DesktopEntryStartAtLogin* service = new DesktopEntryStartAtLogin;  // lives past static destructors
    return *service;
}

}  // namespace platform
