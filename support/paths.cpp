// The program's directory and the path and file helpers built on it.
#include "support/paths.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/services.h"
#include "platform/system.h"
#include "support/textfile.h"

namespace {

std::mutex overrideMutex;
std::string overrideDirectory;
FileFolders fileFolders;  // guarded by overrideMutex

bool IsSeparator(char c) { return c == '/' || c == platform::PathSeparator(); }

// Where the last separator of the path stands, or npos. A '/' is never the second byte of
// a double-byte character; a backslash can be, and that one separates nothing.
size_t LastSeparator(const std::string& path) {
    if (platform::PathSeparator() == '/') return path.rfind('/');
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (platform::IsNameLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) ++i;
        else if (IsSeparator(path[i])) last = i;
    }
    return last;
}

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && LastSeparator(path) == path.size() - 1;
}

// The folder `name` below the folder `base` (which ends with a separator), with its separator.
std::string Folder(const std::string& base, const char* name) { return base + name + platform::PathSeparator(); }

// Creates the last level of a directory for its owner alone; every error (exists, parent
// missing) is ignored.
void CreateLastLevel(const std::string& directory) {
    if (directory.empty()) return;
    if (platform::Services().createDirectory(directory.c_str())) platform::MakeOwnerOnly(directory, true);
}

// Creates the directory and the missing ones above it, each for its owner alone (existing
// ones keep their permissions); errors are ignored.
void CreatePrivateDirectories(const std::filesystem::path& directory) {
    if (directory.empty()) return;
    const std::string bytes = platform::PathBytes(directory);
    const platform::ServiceTable& calls = platform::Services();
    if (calls.fileStatus(bytes.c_str()).type != platform::FileType::Missing) return;
    if (directory.has_relative_path() && directory.parent_path() != directory)
        CreatePrivateDirectories(directory.parent_path());
    if (calls.createDirectory(bytes.c_str())) platform::MakeOwnerOnly(bytes, true);
}

}  // namespace

std::string ProgramDirectory() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overrideDirectory.empty()) return overrideDirectory;
    }
    std::string directory = DirectoryOf(platform::ExecutablePath());
    return directory.empty() ? Folder("", ".") : directory;
}

void OverrideProgramDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideDirectory = dir;
    if (!overrideDirectory.empty() && !EndsWithSeparator(overrideDirectory))
        overrideDirectory += platform::PathSeparator();
    fileFolders = {};
}

void SetFileFolders(const FileFolders& folders) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    fileFolders = folders;
}

FileFolders CurrentFileFolders() {
    std::lock_guard<std::mutex> lock(overrideMutex);
    return fileFolders;
}

std::string ChooseFileFolders() {
    const std::string program = ProgramDirectory();
    // A program directory that every user shares (an installed package) is written by
    // nobody, root included: the marker file says it is one.
    if (platform::CanWriteDirectory(program) && !FileExists(program + kSharedProgramMarker)) {
        SetFileFolders({});
        return "";
    }
    const platform::UserFolders base = platform::UserBaseFolders();
    if (base.config.empty()) {
        SetFileFolders({});
        return "The program folder '" + program + "' is not written to and there is no home folder: " +
               "settings and logs are not saved.";
    }
    FileFolders folders{Folder(base.config, "tavik"), Folder(base.state, "tavik"), Folder(base.data, "tavik")};
    CreatePrivateDirectories(platform::NativePath(folders.config).parent_path());
    CreatePrivateDirectories(platform::NativePath(folders.state).parent_path());
    SetFileFolders(folders);
    // A folder that cannot be found by its own name: its name has characters that the
    // system's code page cannot spell, and it has no short name.
    const std::string why =
        FileExists(program) ? "" : " (the program folder's name cannot be spelt in this system's code page)";
    return "User Folders" + why + ": profile in '" + folders.config + "', log in '" + folders.state + "', resources from '" +
           folders.data + "' then '" + program + "'.";
}

std::string WritePath(const std::string& relative) {
    const std::string path = NormalizeSeparators(relative);
    const FileFolders folders = CurrentFileFolders();
    if (!folders.config.empty() && path.rfind(Folder("", "profile"), 0) == 0) return folders.config + path;
    if (!folders.state.empty() && path.rfind(Folder("", "log"), 0) == 0) return folders.state + path;
    return JoinPath(ProgramDirectory(), path);
}

std::string FindPath(const std::string& relative) {
    const FileFolders folders = CurrentFileFolders();
    if (!folders.data.empty()) {
        std::string user = JoinPath(folders.data, relative);
        if (FileExists(user)) return user;
    }
    return JoinPath(ProgramDirectory(), relative);
}

std::string CommandFilePath(const std::string& name) {
    const std::filesystem::path given = platform::NativePath(name);
    if (name.empty() || given.has_root_directory() || given.has_root_name()) return name;
    const FileFolders folders = CurrentFileFolders();
    if (folders.data.empty()) return JoinPath(ProgramDirectory(), name);
    CreatePrivateDirectories(platform::NativePath(folders.data));
    return JoinPath(folders.data, name);
}

std::string NormalizeSeparators(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (platform::IsNameLeadByte(c) && i + 1 < path.size()) {
            out += path[i];
            out += path[++i];
        } else {
            out += c == '\\' || c == '/' ? platform::PathSeparator() : path[i];
        }
    }
    return out;
}

std::string JoinPath(const std::string& base, const std::string& relative) {
    std::string joined = base;
    if (!joined.empty() && !EndsWithSeparator(joined)) joined += platform::PathSeparator();
    return joined + NormalizeSeparators(relative);
}

bool ProgramDirectoryFile(const std::string& relative, std::string& full) {
    namespace fs = std::filesystem;
    full.clear();
    const std::string path = NormalizeSeparators(relative);
    if (path.empty() || IsSeparator(path[0])) return false;
    // Lexically first, so that ".." never climbs above the program directory ...
    fs::path inside = platform::NativePath(path).lexically_normal();
    if (inside.empty() || inside == "." || *inside.begin() == "..") return false;
    // ... then with links followed, so that a link inside does not lead out either.
    const platform::ServiceTable& calls = platform::Services();
    std::string resolved;
    if (!calls.resolvePath(ProgramDirectory().c_str(), resolved)) return false;
    const fs::path base = platform::NativePath(resolved);
    if (!calls.resolvePath(platform::PathBytes(base / inside).c_str(), resolved)) return false;
    const fs::path target = platform::NativePath(resolved);
    fs::path within = target.lexically_relative(base);
    if (within.empty() || within == "." || *within.begin() == "..") return false;
    full = resolved;
    return true;
}

namespace {

std::mutex rotationMutex;  // one rotation check and append at a time, for every rotated log

// `normalized` with the system's separators, as NormalizeSeparators gives it.
const RotatedLog* RotationOf(const std::string& normalized) {
    for (const RotatedLog& log : kRotatedLogs)
        if (normalized == NormalizeSeparators(log.file)) return &log;
    return nullptr;
}

// The file's last byte; EOF when it is empty or cannot be read.
int LastByte(const std::string& path) {
    const platform::ServiceTable& calls = platform::Services();
    const platform::FileStatus status = calls.fileStatus(path.c_str());
    if (status.type != platform::FileType::Regular || status.size == 0) return EOF;
    const platform::FileHandle file = calls.openForReading(path.c_str());
    if (file == platform::kNoFile) return EOF;
    unsigned char last = 0;
    const long got = calls.readFile(file, &last, 1, status.size - 1);
    calls.closeFile(file);
    return got == 1 ? last : EOF;
}

// True when the file has passed the limit and its last byte ends a line.
bool RotationDue(const std::string& path) {
    const platform::FileStatus status = platform::Services().fileStatus(path.c_str());
    if (status.type != platform::FileType::Regular || status.size < kLogRotateBytes) return false;
    return LastByte(path) == '\n';
}

}  // namespace

bool AppendProgramFile(const std::string& relative, const std::string& text) {
    const std::string normalized = NormalizeSeparators(relative);
    const std::string path = WritePath(normalized);
    CreateLastLevel(DirectoryOf(path));
    const RotatedLog* rotation = RotationOf(normalized);
    if (!rotation) return AppendTextFile(path, text);
    // The logs hold every command typed or sent: for their owner's eyes only.
    // Under rotationMutex. Set at first too: the last run may have been cut off (a crash, a
    // full disk) in the middle of a line.
    static bool failedLast[std::size(kRotatedLogs)] = {true, true};
    static_assert(std::size(kRotatedLogs) == 2, "one entry per log above");
    std::lock_guard<std::mutex> lock(rotationMutex);
    bool& failed = failedLast[rotation - kRotatedLogs];
    if (!text.empty() && RotationDue(path)) {
        // When the rename fails, the log goes on growing: nothing is lost.
        platform::Services().renameFile(path.c_str(), WritePath(rotation->previous).c_str());
    }
    // A write that failed may have left part of a line: the next line begins after it.
    const int last = failed && !text.empty() ? LastByte(path) : EOF;
    const bool written = AppendTextFile(path, last != EOF && last != '\n' ? "\n" + text : text, true);
    if (!text.empty()) failed = !written;
    return written;
}

std::string LogNotWrittenLine(const std::string& relative) {
    return " -> Log '" + WritePath(relative) + "' could not be written; lines are missing from it.";
}

void AppendFile(const std::string& path, const std::string& text) {
    CreateLastLevel(DirectoryOf(path));
    AppendTextFile(path, text);
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t length) {
    const platform::ServiceTable& calls = platform::Services();
    platform::FileHandle file = calls.openForWriting(path.c_str(), platform::OpenMode::Truncate, -1);
    if (file == platform::kNoFile) return false;
    bool complete = !bytes || calls.writeFile(file, bytes, length);
    if (!calls.closeFile(file)) complete = false;
    return complete;
}

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    return platform::Services().fileStatus(path.c_str()).type != platform::FileType::Missing;
}

std::string FileNameOf(const std::string& path) {
    size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = LastSeparator(path);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool TextureSetExists(const std::string& kind, const std::string& name) {
    if (name.empty()) return false;
    return FileExists(FindPath("resource/" + kind + "/" + name));
}
