// The system's own entries of the service table, one set per target system (posix/,
// win32/) and the portable ones of platform/files.cpp. Private to the platform layer:
// everything else reaches them through Services().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
LinkStatus LinkStatusOf(const char* path);
bool ReadLink(const char* path, std::string& target);
bool ResolvePath(const char* path, std::string& resolved);

// Programs, locks, folders, streams, signals, clock and randomness (posix/system_posix.cpp,
// win32/system_win32.cpp).
bool StartProgram(const std::string& path, const std::vector<std::string>& argv, int* processId, int* threadId);
bool OpenDocument(const std::string& target);
std::unique_ptr<InstanceLock> AcquireInstanceLock(const std::string& name, LockFailure* why);
std::unique_ptr<InstanceLock> AcquireFileLock(const std::string& path, LockFailure* why);
void MakeOwnerOnly(const std::string& path, bool isDirectory);
bool CanWriteDirectory(const std::string& path);
UserFolders UserBaseFolders();
void StartReadingStandardInput(std::function<void(std::string)> onLine, std::function<void()> onEnd);
void StopReadingStandardInput();
void WriteStandardOutput(const std::string& bytes);
void WatchShutdownSignals(std::function<void()> onSignal);
uint32_t Milliseconds();
bool RandomBytes(void* buffer, size_t size);

// The object services; each lives as long as the process.
SocketFactory& Sockets();
MailslotFactory& Mailslots();
TimerFactory& Timers();
PowerWatchFactory& Power();
StartAtLoginService& StartAtLogin();
SpeechEngineFactory& SpeechEngines();  // posix/speech_espeak.cpp, win32/speech_sapi.cpp

}  // namespace platform::system_calls
