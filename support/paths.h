// The program's directory and the file helpers that find everything relative to it.
// Paths use the system's separator (platform::PathSeparator: '/' on Linux, '\' on
// Windows); a '\' or '/' in a relative path from a command or file becomes that separator
// (JoinPath), double-byte characters kept whole: the second byte of one is never a
// separator, even where it is the byte of a backslash. "the separator" below is that one.
#pragma once

#include <string>

// The directory of the executable, ending with the separator. Computed afresh on every call.
std::string ProgramDirectory();
// Test hook: makes ProgramDirectory answer `dir` (with the separator after it); empty
// restores. Also puts everything back beside the program (no user folders).
void OverrideProgramDirectory(const std::string& dir);

// Where the files tavik writes go and where it looks first for what a user adds, each
// ending with the separator. Empty fields mean the program directory: with a writable
// program directory, everything stays beside the program.
struct FileFolders {
    std::string config;  // profile/
    std::string state;   // log/
    std::string data;    // resource/, call files and the root autoexec.txt, before the program directory
};
void SetFileFolders(const FileFolders& folders);
FileFolders CurrentFileFolders();
// Chooses the folders at start-up: the program directory when it is writable and holds no
// file kSharedProgramMarker, otherwise tavik/ in each of the user's base folders (creating
// the ones written to). Answers the log line that says which folders are in use, or empty
// when everything is beside the program.
std::string ChooseFileFolders();
// The file that marks a program directory shared by every user, such as the one a package
// installs: nobody's files are written into it.
constexpr const char* kSharedProgramMarker = "shared-program-folder";
// Where tavik writes `relative`: profile/... in the config folder, log/... in the state
// folder, anything else in the program directory.
std::string WritePath(const std::string& relative);
// Where tavik reads `relative` from: the data folder when the file is there, else the
// program directory.
std::string FindPath(const std::string& relative);

// Where a file that a command names is written: an absolute name as it stands, a relative
// one in the folder tavik writes to (the data folder when the program directory is
// read-only, else the program directory), wherever the process was started from. The data
// folder is created when it is the one.
std::string CommandFilePath(const std::string& name);

// base + relative, with '\' and '/' in relative turned into the separator.
std::string JoinPath(const std::string& base, const std::string& relative);
// The file `relative` names inside the program directory: '\' and '/' read as the
// separator, "." and ".." resolved, symbolic links followed. False (and `full` empty) when
// the path is empty or absolute, names the program directory itself, or leads out of it.
bool ProgramDirectoryFile(const std::string& relative, std::string& full);
// Turns '\' and '/' into the separator, keeping double-byte characters whole.
std::string NormalizeSeparators(const std::string& path);

// The logs tavik appends to as long as it runs. Once one has passed kLogRotateBytes and
// ends with a complete line, the next append first renames it to its previous part
// (replacing an older one), so every line lands whole in one of the two files.
constexpr unsigned long long kLogRotateBytes = 8ull * 1024 * 1024;
struct RotatedLog {
    const char* file;
    const char* previous;
};
inline constexpr RotatedLog kRotatedLogs[] = {
    {"log/Console.txt", "log/Console.1.txt"},
    {"log/Access.log", "log/Access.1.txt"},
};

// Appends text (text mode: LF written as CR LF) to WritePath(relative), creating the last
// level of its directory first; the logs of kRotatedLogs are rotated first when due. False
// when the text could not be written whole (open, write or close failed). After such a
// failure the next text appended to a log of kRotatedLogs starts on a line of its own, even
// when a write stopped in the middle of a line.
bool AppendProgramFile(const std::string& relative, const std::string& text);
// The line that tells that a log of kRotatedLogs could not be written.
std::string LogNotWrittenLine(const std::string& relative);
// Appends text to path, creating the last level of its directory first.
void AppendFile(const std::string& path, const std::string& text);
// Creates or replaces the file with exactly these bytes; true when all were written.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t length);
// True for existing files and directories.
bool FileExists(const std::string& path);
// File name and extension of a path.
std::string FileNameOf(const std::string& path);
// Directory of a path with its trailing separator, or empty.
std::string DirectoryOf(const std::string& path);
// True when resource/<kind>/<name> exists in the data folder or the program directory
// (false for an empty name).
bool TextureSetExists(const std::string& kind, const std::string& name);
