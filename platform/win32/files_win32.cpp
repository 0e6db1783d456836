// Durable file replacement and stale temporary files on Windows: the temporary file is
// open without sharing (but for renaming) for as long as it is written, which is what
// marks it as held; FlushFileBuffers before MoveFileExA makes the new contents durable
// before they replace the old ones.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/files.h"

namespace platform {

bool ReplaceFileDurably(const std::string& path, const std::string& temporary, const std::string& bytes,
                        int /*mode: files get the access list of their folder*/) {
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const DWORD piece = bytes.size() - done > 0x100000 ? 0x100000 : static_cast<DWORD>(bytes.size() - done);
        DWORD n = 0;
        ok = WriteFile(file, bytes.data() + done, piece, &n, nullptr) && n > 0;
        done += n;
    }
    // Renamed while still open, so that no cleaner can take it between writing and renaming.
    ok = ok && FlushFileBuffers(file) &&
         MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
    }
    CloseHandle(file);
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

bool RemoveUnheldFile(const std::string& path) {
    // Opening without sharing fails while a writer has the file open; a reparse point
    // (symbolic link) is opened itself, never followed, and left alone.
    HANDLE file = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool removed = false;
    if (GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        removed = SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
    }
    CloseHandle(file);
    return removed;
}

}  // namespace platform
