// The per-user runtime folder and lock files in it: POSIX-only helpers of this backend
// (mailslots and the instance lock live there).
#pragma once

#include <memory>
#include <string>

#include "platform/system.h"

namespace platform {

// Creates `folder` (with or without a trailing '/') with mode 0700 when missing. False when
// it is a symbolic link, not a folder, or owned by somebody else; our own folder with wider
// permissions is narrowed.
bool MakePrivateFolder(const std::string& folder);

// The per-user runtime folder ($XDG_RUNTIME_DIR/tavik, else /tmp/tavik-<uid>), created with
// mode 0700, ending with '/'. Empty when it cannot be made safe (not a directory owned by
// the user, or a symbolic link).
std::string RuntimeDirectory();

// An exclusive lock on a lock file of its own (created owner-only): null when it is held
// already, also by this process, or cannot be opened.
std::unique_ptr<InstanceLock> AcquireLockFile(const std::string& path);

}  // namespace platform
