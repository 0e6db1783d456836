// The program's directory and the file helpers that find everything relative to it.
// Paths use '/'; a '\' in a relative path from a command or file becomes '/' (JoinPath),
// double-byte characters kept whole.
#pragma once

#include <string>

// The directory of the executable, ending with '/'. Computed afresh on every call.
std::string ProgramDirectory();
// Test hook: makes ProgramDirectory answer `dir` (ending with '/'); empty restores.
void OverrideProgramDirectory(const std::string& dir);

// base + relative, with '\' in relative turned into '/' (Shift_JIS pairs kept whole).
std::string JoinPath(const std::string& base, const std::string& relative);
// The file `relative` names inside the program directory: '\' read as '/', "." and ".."
// resolved, symbolic links followed. False (and `full` empty) when the path is empty or
// absolute, names the program directory itself, or leads out of it.
bool ProgramDirectoryFile(const std::string& relative, std::string& full);
// Turns '\' into '/', keeping double-byte characters whole.
std::string NormalizeSeparators(const std::string& path);

// Appends text (text mode: LF written as CR LF) to ProgramDirectory() + relative, creating
// the last level of its directory first. Failures lose the text silently.
void AppendProgramFile(const std::string& relative, const std::string& text);
// Appends text to path, creating the last level of its directory first.
void AppendFile(const std::string& path, const std::string& text);
// Creates or replaces the file with exactly these bytes; true when all were written.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t length);
// True for existing files and directories.
bool FileExists(const std::string& path);
// File name and extension of a path.
std::string FileNameOf(const std::string& path);
// Directory of a path with its trailing '/', or empty.
std::string DirectoryOf(const std::string& path);
// True when resource/<kind>/<name> exists in the program directory (false for an empty name).
bool TextureSetExists(const std::string& kind, const std::string& name);
