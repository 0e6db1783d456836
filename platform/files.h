// File operations that need more than the standard library offers: replacing a file so
// that a crash leaves either the old or the new contents, and telling a temporary file of
// an unfinished replacement from one that a live process is still writing.
#pragma once

#include <string>

namespace platform {

// Writes `bytes` into the new file `temporary` (created exclusively; mode < 0: the default
// permissions, else exactly these), flushes it to the disk and renames it over `path`.
// While the temporary file exists its writer holds a lock on it (see RemoveUnheldFile).
// False on any failure; then the temporary file is gone and `path` is untouched.
bool ReplaceFileDurably(const std::string& path, const std::string& temporary, const std::string& bytes,
                        int mode);

// Removes the file `path` unless a live process holds its lock, i.e. is writing it through
// ReplaceFileDurably. Never follows a symbolic link. True when the file was removed.
bool RemoveUnheldFile(const std::string& path);

}  // namespace platform
