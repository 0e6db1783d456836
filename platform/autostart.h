// Starting the program when the user logs in, the way the system does it for the user's own
// programs. On Linux: the desktop's autostart entry $XDG_CONFIG_HOME/autostart/tavik.desktop
// (~/.config/autostart/); an entry that the desktop's settings switched off (Hidden=true,
// X-GNOME-Autostart-enabled=false) counts as off. On Windows: the value `tavik` (the quoted
// path of tavik.exe) under HKCU\Software\Microsoft\Windows\CurrentVersion\Run; a value that
// the system's startup settings switched off counts as off.
#pragma once

#include <memory>
#include <string>

namespace platform {

// Start at login as a service: the service table's `startAtLogin` (platform/services.h);
// the functions below are its calls.
class StartAtLoginService {
public:
    virtual ~StartAtLoginService() = default;
    virtual std::string Entry() = 0;                       // StartAtLoginEntry
    virtual bool Enabled() = 0;                            // StartsAtLogin
    virtual bool Set(bool on, std::string* error) = 0;     // SetStartAtLogin
};

// Where the entry lives, as users find it: the file's path or the registry value's name;
// empty when the user's folders are unknown.
std::string StartAtLoginEntry();
// True when the system starts the program at login: the entry exists and is not switched off.
bool StartsAtLogin();
// Makes the system start the running program at login (on: the entry written afresh, switched
// on) or no longer (off: the entry removed). True when it is then as asked; otherwise false
// with the reason in *error.
bool SetStartAtLogin(bool on, std::string* error);

#ifdef _WIN32
// Start at login that keeps its value under HKCU\<key> in place of the Run key, with the
// startup settings in HKCU\<key>\Approved; destroying it removes that key with everything
// in it. For tests, put into the service table.
std::unique_ptr<StartAtLoginService> RegistryStartAtLogin(const std::string& key);
#else
// The autostart entry's text for a program at `executable`: its Exec line quoted as desktop
// entries quote arguments.
std::string AutostartEntryText(const std::string& executable);
// True when an entry with this text starts its program: no Hidden=true and no
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool AutostartEntryEnabled(const std::string& text);
#endif

}  // namespace platform
