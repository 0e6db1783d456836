// Folders only this user can reach, for the runtime folder and what lives in it.
#pragma once

#include <string>

namespace platform {

// Creates `folder` (with or without a trailing '/') with mode 0700 when missing. False when
// it is a symbolic link, not a folder, or owned by somebody else; our own folder with wider
// permissions is narrowed.
bool MakePrivateFolder(const std::string& folder);

}  // namespace platform
