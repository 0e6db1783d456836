// The file calls on Windows. A temporary file of a replacement is open without sharing
// (but for renaming and removing) for as long as it is written, which is what marks it as
// held; it is renamed while still open, so that no cleaner can take it in between.
// FlushFileBuffers makes written bytes durable, MoveFileExA with MOVEFILE_WRITE_THROUGH
// the rename. Permissions do not apply: files get the access list of their folder. Names
// are in the ANSI code page, as for the A functions, and go to the wide calls.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/system_services.h"
#include "platform/win32/text_win32.h"

namespace platform {

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

std::wstring Wide(const char* path) { return win32::Widen(CP_ACP, path); }

}  // namespace

FileHandle system_calls::OpenForWriting(const char* path, OpenMode mode, int /*permissions*/) {
    HANDLE file = INVALID_HANDLE_VALUE;
    switch (mode) {
        case OpenMode::CreateNew:
            file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
        case OpenMode::Append:
            file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
        case OpenMode::Truncate:
            file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
        case OpenMode::Existing:
            file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
    }
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

bool system_calls::WriteFile(FileHandle file, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < size) {
        const DWORD piece = size - done > 0x100000 ? 0x100000 : static_cast<DWORD>(size - done);
        DWORD n = 0;
        if (!::WriteFile(Handle(file), at + done, piece, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

bool system_calls::FlushFile(FileHandle file) { return FlushFileBuffers(Handle(file)); }

bool system_calls::CloseFile(FileHandle file) { return CloseHandle(Handle(file)); }

bool system_calls::RenameFile(const char* from, const char* to) {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool system_calls::RemoveFile(const char* path) { return DeleteFileW(Wide(path).c_str()); }

FileStatus system_calls::FileStatusOf(const char* path) {
    namespace fs = std::filesystem;
    FileStatus status;
    std::error_code error;
    const fs::file_status found = fs::status(NativePath(path), error);
    switch (found.type()) {
        case fs::file_type::none:
        case fs::file_type::not_found:
            return status;
        case fs::file_type::regular:
            status.type = FileType::Regular;
            break;
        case fs::file_type::directory:
            status.type = FileType::Directory;
            break;
        default:
            status.type = FileType::Other;
            break;
    }
    status.permissions = static_cast<int>(found.permissions() & fs::perms::mask);
    if (status.type == FileType::Regular) {
        const uintmax_t size = fs::file_size(NativePath(path), error);
        if (!error) status.size = size;
    }
    return status;
}

FileHandle system_calls::OpenForReading(const char* path) {
    // Shared as the C runtime's fopen shares a file it reads.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

long system_calls::ReadFile(FileHandle file, void* buffer, size_t size, uint64_t offset) {
    const DWORD piece = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (::ReadFile(Handle(file), buffer, piece, &n, &at)) return static_cast<long>(n);
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool RemoveUnheldFile(const std::string& path) {
    // Opening without sharing fails while a writer has the file open; a reparse point
    // (symbolic link) is opened itself, never followed, and left alone.
    HANDLE file = CreateFileW(Wide(path.c_str()).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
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
