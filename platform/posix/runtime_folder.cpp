// The per-user runtime folder: $XDG_RUNTIME_DIR/tavik, or /tmp/tavik-<uid> without it.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/posix/runtime_folder.h"

namespace platform {

// Creation is tried first and whatever then stands at the path is inspected, so new and existing
// folders pass the same checks.
bool MakePrivateFolder(const std::string& folder) {
    // Without a trailing '/': lstat of "link/" would follow the link.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // The mask includes the setgid and sticky bits, so 02700 is reset just like 0755. This also
    // restores owner bits that the umask took from mkdir's mode.
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

std::string RuntimeDirectory() {
    std::string path;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        path = xdg;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // "/run/user/1000/" gives "/run/user/1000/tavik", while a bare "/" gives "/tavik" and not
        // "//tavik".
        if (path != "/") path += '/';
        path += "tavik";
    } else {
        path = "/tmp/tavik-" + std::to_string(static_cast<unsigned long>(geteuid()));
    }
    // Only the last component is created, so a missing parent folder also ends in an empty result.
    if (!MakePrivateFolder(path)) return "";
    return path + '/';
}

}  // namespace platform
