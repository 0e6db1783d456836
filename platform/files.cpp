// The file table in use, and durable replacement composed of its calls.
#include "platform/files.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<const FileOps*> current{nullptr};
}

const FileOps& FileOperations() {
    const FileOps* ops = current.load();
    return ops ? *ops : SystemFileOperations();
}

void SetFileOperations(const FileOps* ops) { current.store(ops); }

bool ReplaceFileDurably(const std::string& path, const std::string& temporary, const std::string& bytes,
                        int mode) {
    const FileOps& ops = FileOperations();
    FileHandle file = ops.open(temporary.c_str(), OpenMode::CreateNew, mode);
    if (file == kNoFile) return false;
    bool ok = ops.write(file, bytes.data(), bytes.size()) && ops.flush(file) &&
              ops.rename(temporary.c_str(), path.c_str());
    if (!ok) ops.remove(temporary.c_str());
    ops.close(file);  // releases the lock; the new contents are on the disk already
    return ok;
}

}  // namespace platform
