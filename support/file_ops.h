// The file calls that profile saves and the logs make, in one table of functions: the C
// library's by default; tests put in a table of their own to make one call fail.
#pragma once

#include <cstddef>
#include <cstdio>

struct FileOps {
    // Opens a file for writing: "wb" creates or empties it, "ab" appends. Null on failure.
    std::FILE* (*open)(const char* path, const char* mode);
    // Writes all bytes; false when not all were written.
    bool (*write)(std::FILE* file, const void* bytes, size_t size);
    // Hands what was written to the operating system; false on failure.
    bool (*flush)(std::FILE* file);
    // Closes the file (always); false when closing failed.
    bool (*close)(std::FILE* file);
    // Renames `from` over `to`, replacing it; false on failure.
    bool (*rename)(const char* from, const char* to);
};

// The table in use. Any thread.
const FileOps& FileOperations();
// The C library's calls.
const FileOps& SystemFileOperations();
// Test hook: makes FileOperations answer `ops` (null: the system's again). The table must
// outlive its use.
void SetFileOperations(const FileOps* ops);
