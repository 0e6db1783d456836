// Starting at login through the desktop's autostart folder: an entry
// $XDG_CONFIG_HOME/autostart/tavik.desktop (~/.config/autostart/) that starts this program.
#pragma once

#include <string>

// Where the entry lives; empty when the user's folders are unknown.
std::string AutostartEntryPath();
// True when the entry exists.
bool StartsAtLogin();
// Writes the entry for the running program (on) or removes it (off). True when the entry
// is then as asked; otherwise false with the reason in *error.
bool SetStartAtLogin(bool on, std::string* error);
// The entry's text for a program at `executable`: its Exec line quoted as desktop entries
// quote arguments.
std::string AutostartEntryText(const std::string& executable);
