// The portable file calls of the service table (listing, creating directories, links and
// resolved names), and durable replacement composed of the table's calls.
#include "platform/files.h"

#include <filesystem>
#include <system_error>

#include "platform/file_names.h"
#include "platform/system_services.h"

namespace platform {

bool system_calls::ListDirectory(const char* path, std::vector<DirectoryEntry>& entries) {
    namespace fs = std::filesystem;
    entries.clear();
    std::error_code error;
    // A failure while stepping ends the loop, so entries may hold a partial listing when the
    // result is false.
    for (fs::directory_iterator it(NativePath(path), error), end; !error && it != end; it.increment(error))
        entries.push_back({PathBytes(it->path().filename()), PathBytes(it->path())});
    return !error;
}

bool system_calls::MakeDirectory(const char* path) {
    std::error_code ignored;
    // True means that this call created the directory; one that already exists gives false, just
    // as a failure does.
    return std::filesystem::create_directory(NativePath(path), ignored);
}

LinkStatus system_calls::LinkStatusOf(const char* path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status own = fs::symlink_status(NativePath(path), error);
    if (fs::is_symlink(own)) return LinkStatus::Link;
    // A missing name can set the error as well, so its type is checked to count it as no link.
    return error && own.type() != fs::file_type::not_found ? LinkStatus::Unknown : LinkStatus::NoLink;
}

bool system_calls::ReadLink(const char* path, std::string& target) {
    std::error_code error;
    // Gives the target as the link stores it, possibly relative; target stays unchanged on
    // failure.
    const std::filesystem::path held = std::filesystem::read_symlink(NativePath(path), error);
    if (error) return false;
    target = PathBytes(held);
    return true;
}

bool system_calls::ResolvePath(const char* path, std::string& resolved) {
    std::error_code error;
    // Resolves the part of the path that exists and normalizes the rest, so the file itself need
    // not exist yet.
    const std::filesystem::path found = std::filesystem::weakly_canonical(NativePath(path), error);
    if (error) return false;
    resolved = PathBytes(found);
    return true;
}

bool ReplaceFileDurably(const std::string& path, const std::string& temporary, const std::string& bytes,
                        int mode) {
    const ServiceTable& calls = Services();
    FileHandle file = calls.openForWriting(temporary.c_str(), OpenMode::CreateNew, mode);
    // Nothing is removed here: a temporary file that already exists belongs to someone else.
    if (file == kNoFile) return false;
    // The order matters: the contents are flushed before the rename, so that a crash cannot leave
    // the final name on unwritten data. The first failing step skips the later ones.
    bool ok = calls.writeFile(file, bytes.data(), bytes.size()) && calls.flushFile(file) &&
              calls.renameFile(temporary.c_str(), path.c_str());
    // Removed while the lock is still held, so that no other process can take the name in between
    // and lose its own file.
    if (!ok) calls.removeFile(temporary.c_str());
    calls.closeFile(file);  // releases the lock; the new contents are on the disk already
    return ok;
}

}  // namespace platform
