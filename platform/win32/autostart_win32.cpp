// Start at login on Windows: the value `tavik` under the user's Run key, holding the quoted
// path of tavik.exe. The system's startup settings (the Task Manager's list of startup
// programs) switch a value off in the StartupApproved key beside it without removing it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <memory>
#include <string>

#include "platform/autostart.h"
#include "platform/system.h"
#include "platform/system_services.h"

namespace platform {
namespace {

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kApprovedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* kValue = "tavik";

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

namespace {

// The value under the user's Run key (or a key of its own), with the startup settings beside it.
class RegistryService : public StartAtLoginService {
public:
    RegistryService(std::string run, std::string approved, bool removeKey)
        : run_(std::move(run)), approved_(std::move(approved)), removeKey_(removeKey) {}
    ~RegistryService() override {
        if (removeKey_) RegDeleteTreeA(HKEY_CURRENT_USER, run_.c_str());
    }

    std::string Entry() override { return "HKCU\\" + run_ + "\\" + kValue; }

    bool Enabled() override {
        HKEY handle;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, run_.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
        DWORD type = 0;
        DWORD size = 0;
        const LONG result = RegQueryValueExA(handle, kValue, nullptr, &type, nullptr, &size);
        RegCloseKey(handle);
        return result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 1 && !SwitchedOff(approved_);
    }

    bool Set(bool on, std::string* error) override {
        auto failed = [&](const std::string& why) {
            if (error) *error = why;
            return false;
        };
        if (!on) {
            RemoveValue(approved_);
            const LONG result = RemoveValue(run_);
            return result == ERROR_SUCCESS ? true : failed("'" + Entry() + "' cannot be removed: " + SystemMessage(result));
        }
        const std::string executable = ExecutablePath();
        if (executable.empty()) return failed("the program's own path is unknown");
        const std::string command = "\"" + executable + "\"";
        HKEY handle;
        LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, run_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
        if (result == ERROR_SUCCESS) {
            result = RegSetValueExA(handle, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                    static_cast<DWORD>(command.size() + 1));
            RegCloseKey(handle);
        }
        if (result != ERROR_SUCCESS) return failed("'" + Entry() + "' cannot be written: " + SystemMessage(result));
        // Switched on again: the startup settings must not keep it off.
        RemoveValue(approved_);
        return true;
    }

private:
    const std::string run_;
    const std::string approved_;
    const bool removeKey_;
};

}  // namespace

std::unique_ptr<StartAtLoginService> RegistryStartAtLogin(const std::string& key) {
    return std::make_unique<RegistryService>(key, key + "\\Approved", true);
}

StartAtLoginService& system_calls::StartAtLogin() {
    static RegistryService* service = new RegistryService(kRunKey, kApprovedKey, false);  // lives past static destructors
    return *service;
}

}  // namespace platform
