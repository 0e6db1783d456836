// The file operations that profile saves and the logs make, as one table of calls: the
// system's by default; tests put in a table of their own to make one call fail. On top of
// it, replacing a file so that a crash leaves either the old or the new contents, and
// telling a temporary file of an unfinished replacement from one that a live process is
// still writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A file opened through the table.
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

struct FileOps {
    // Opens `path` for writing. permissions < 0: the system's default ones, else exactly
    // these. kNoFile on failure.
    FileHandle (*open)(const char* path, OpenMode mode, int permissions);
    // Writes all bytes; false when not all were written.
    bool (*write)(FileHandle file, const void* bytes, size_t size);
    // Makes what was written durable on the disk; false on failure.
    bool (*flush)(FileHandle file);
    // Closes the file (always); false when closing failed.
    bool (*close)(FileHandle file);
    // Renames `from` over `to`, replacing it, durably; false on failure.
    bool (*rename)(const char* from, const char* to);
    // Removes the file; false on failure.
    bool (*remove)(const char* path);
};

// The table in use. Any thread.
const FileOps& FileOperations();
// The system's calls.
const FileOps& SystemFileOperations();
// Test hook: makes FileOperations answer `ops` (null: the system's again). The table must
// outlive its use.
void SetFileOperations(const FileOps* ops);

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
