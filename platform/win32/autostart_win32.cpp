// Start at login on Windows: the value `tavik` under the user's Run key, holding the quoted
// path of tavik.exe. The system's startup settings (the Task Manager's list of startup
// programs) switch a value off in the StartupApproved key beside it without removing it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <mutex>
#include <string>

#include "platform/autostart.h"
#include "platform/system.h"

namespace platform {
namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kApprovedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* kValue = "tavik";

std::mutex overrideMutex;
std::string overrideKey;  // guarded by overrideMutex

struct Keys {
    std::string run;
    std::string approved;
};
Keys CurrentKeys() {
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (overrideKey.empty()) return {kRunKey, kApprovedKey};
    return {overrideKey, overrideKey + "\\Approved"};
}

// Why a registry call failed, as the system words it.
std::string SystemMessage(LONG code) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

// Removes the value from the user's key; a missing key or value is no failure.
LONG RemoveValue(const std::string& key) {
    HKEY handle;
    LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    result = RegDeleteValueA(handle, kValue);
    RegCloseKey(handle);
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// True when the startup settings hold the value switched off: its first byte is odd.
bool SwitchedOff(const std::string& key) {
    BYTE data[16];
    DWORD size = sizeof data;
    DWORD type = 0;
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
    const LONG result = RegQueryValueExA(handle, kValue, nullptr, &type, data, &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS && type == REG_BINARY && size > 0 && (data[0] & 1) != 0;
}

}  // namespace

void OverrideStartAtLoginKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (key.empty() && !overrideKey.empty()) RegDeleteTreeA(HKEY_CURRENT_USER, overrideKey.c_str());
    overrideKey = key;
}

std::string StartAtLoginEntry() { return "HKCU\\" + CurrentKeys().run + "\\" + kValue; }

bool StartsAtLogin() {
    const Keys keys = CurrentKeys();
    HKEY handle;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keys.run.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = 0;
    const LONG result = RegQueryValueExA(handle, kValue, nullptr, &type, nullptr, &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 1 && !SwitchedOff(keys.approved);
}

bool SetStartAtLogin(bool on, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const Keys keys = CurrentKeys();
    if (!on) {
        RemoveValue(keys.approved);
        const LONG result = RemoveValue(keys.run);
        return result == ERROR_SUCCESS ? true : failed("'" + StartAtLoginEntry() + "' cannot be removed: " + SystemMessage(result));
    }
    const std::string executable = ExecutablePath();
    if (executable.empty()) return failed("the program's own path is unknown");
    const std::string command = "\"" + executable + "\"";
    HKEY handle;
    LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, keys.run.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (result == ERROR_SUCCESS) {
        result = RegSetValueExA(handle, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>(command.size() + 1));
        RegCloseKey(handle);
    }
    if (result != ERROR_SUCCESS) return failed("'" + StartAtLoginEntry() + "' cannot be written: " + SystemMessage(result));
    // Switched on again: the startup settings must not keep it off.
    RemoveValue(keys.approved);
    return true;
}

}  // namespace platform
