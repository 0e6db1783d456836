// The kinds that the file calls of the service table (platform/services.h) take and give.
// On top of those calls, replacing a file so that a crash leaves either the old or the new
// contents, and telling a temporary file of an unfinished replacement from one that a live
// process is still writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A file opened through the service table.
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

enum class OpenMode {
    CreateNew,  // created exclusively, locked while open (see RemoveUnheldFile)
    Append,     // created when missing; writes go to the end
    Truncate,   // created or emptied
    Existing,   // an existing file that is no ordinary one (a device, a pipe), written as it
                // is: never created; a pipe without a reader fails at once instead of waiting,
                // and a write that cannot go on within a few seconds fails
};

// What a name leads to, as ServiceTable::fileStatus tells it.
enum class FileType {
    Missing,    // nothing there, or it cannot be told (no permission on the way to it)
    Regular,    // an ordinary file
    Directory,
    Other,      // a device, a pipe, a socket, or a kind the system cannot report
};

// What a name itself is, a symbolic link in its place not followed, as
// ServiceTable::linkStatus tells it.
enum class LinkStatus {
    NoLink,   // something that is no link, or nothing there
    Link,     // a symbolic link
    Unknown,  // it cannot be told (no permission on the way to it)
};

struct FileStatus {
    FileType type = FileType::Missing;
    int permissions = 0;  // the mode bits (07777): 0200 is the owner's write permission
    uint64_t size = 0;    // of a regular file, in bytes
};

// One entry of a directory listing.
struct DirectoryEntry {
    std::string name;  // the file name
    std::string path;  // the directory's path and the name
};

// Writes `bytes` into the new file `temporary` (mode < 0: the default permissions, else
// exactly these), flushes it to the disk and renames it over `path`. While the temporary
// file exists its writer holds a lock on it (see RemoveUnheldFile). False on any failure;
// then the temporary file is gone and `path` is untouched.
bool ReplaceFileDurably(const std::string& path, const std::string& temporary, const std::string& bytes,
                        int mode);

// Removes the file `path` unless a live process holds its lock, i.e. is writing it through
// ReplaceFileDurably. Never follows a symbolic link. True when the file was removed.
bool RemoveUnheldFile(const std::string& path);

}  // namespace platform
