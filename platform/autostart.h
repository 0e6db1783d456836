// Starting the program when the user logs in, the way the system does it for the user's own
// programs. On Linux: the desktop's autostart entry $XDG_CONFIG_HOME/autostart/tavik.desktop
// (~/.config/autostart/); an entry that the desktop's settings switched off (Hidden=true,
// X-GNOME-Autostart-enabled=false) counts as off. On Windows: the value `tavik` (the quoted
// path of tavik.exe) under HKCU\Software\Microsoft\Windows\CurrentVersion\Run; a value that
// the system's startup settings switched off counts as off.
#pragma once

#include <string>

namespace platform {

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
// Test hook: keeps the value under HKCU\<key> in place of the Run key, with the startup
// settings in HKCU\<key>\Approved; empty restores the system's keys and removes the one
// used before with everything in it.
void OverrideStartAtLoginKey(const std::string& key);
#else
// The autostart entry's text for a program at `executable`: its Exec line quoted as desktop
// entries quote arguments.
std::string AutostartEntryText(const std::string& executable);
// True when an entry with this text starts its program: no Hidden=true and no
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool AutostartEntryEnabled(const std::string& text);
#endif

}  // namespace platform
