/*
 * Keeps one atomic pointer to the table of file calls in use, initially the system's.
 * FileOperations loads it afresh on each call, so a reference kept across SetFileOperations still
 * leads to the earlier table.
 */
#include "support/file_ops.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace {

const FileOps kSystem = {
    [](const char* path, const char* mode) { return std::fopen(path, mode); },
    [](std::FILE* file, const void* bytes, size_t size) { return size == 0 || std::fwrite(bytes, 1, size, file) == size; },
    [](std::FILE* file) { return std::fflush(file) == 0; },
    [](std::FILE* file) { return std::fclose(file) == 0; },
    [](const char* from, const char* to) {
        // With an error code, a failed rename comes back as false instead of an exception.
        std::error_code error;
        std::filesystem::rename(from, to, error);
        return !error;
    },
};

std::atomic<const FileOps*> current{&kSystem};

}  // namespace

const FileOps& FileOperations() { return *current.load(); }

const FileOps& SystemFileOperations() { return kSystem; }

void SetFileOperations(const FileOps* ops) { current.store(ops ? ops : &kSystem); }
