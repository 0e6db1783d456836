// The system's own entries of the service table, one set per target system (posix/,
// win32/) and the portable ones of platform/files.cpp. Private to the platform layer:
// everything else reaches them through Services().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/services.h"

namespace platform::system_calls {

// Files (posix/files_posix.cpp, win32/files_win32.cpp).
FileStatus FileStatusOf(const char* path);
FileHandle OpenForReading(const char* path);
long ReadFile(FileHandle file, void* buffer, size_t size, uint64_t offset);
FileHandle OpenForWriting(const char* path, OpenMode mode, int permissions);
bool WriteFile(FileHandle file, const void* bytes, size_t size);
bool FlushFile(FileHandle file);
bool CloseFile(FileHandle file);
bool RenameFile(const char* from, const char* to);
bool RemoveFile(const char* path);
// Files, portable (files.cpp).
bool ListDirectory(const char* path, std::vector<DirectoryEntry>& entries);
bool MakeDirectory(const char* path);

// The object services; each lives as long as the process.
SocketFactory& Sockets();
MailslotFactory& Mailslots();
TimerFactory& Timers();
PowerWatchFactory& Power();
StartAtLoginService& StartAtLogin();

}  // namespace platform::system_calls
