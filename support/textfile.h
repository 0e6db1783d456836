// Text-mode files as the Windows C runtime has them, so that files are byte-identical on
// every platform: CR LF reads as LF, a 0x1A byte ends the file on read, LF is written as
// CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files.h"

namespace platform {
struct ServiceTable;
}

// Reads a whole regular file in text mode. False when it cannot be opened or is no regular
// file (a device or pipe could be endless).
bool ReadTextFile(const std::string& path, std::string& out);
// Appends in text mode; false when the file cannot be opened or written. With ownerOnly the
// file is made readable by its owner alone.
bool AppendTextFile(const std::string& path, const std::string& text, bool ownerOnly = false);
// Writes a whole file in text mode through a temporary file in the same folder (the path
// followed by '.', 16 hex digits and '~'), flushed to the disk and then renamed over the old
// one. False on failure (the old file is then untouched). The new file keeps the old one's
// permissions; with ownerOnly it is readable by its owner alone. A symbolic link at `path`
// stays: the file it names is replaced.
bool ReplaceTextFile(const std::string& path, const std::string& text, bool ownerOnly = false);
// The same for bytes written exactly as they are.
bool ReplaceBinaryFile(const std::string& path, const std::string& bytes, bool ownerOnly = false);
// Creates or replaces the file `path` names with exactly these bytes, where opening it for
// writing would put them: through symbolic links to the file they lead to; that file, when
// it is an ordinary one or missing, replaced as ReplaceBinaryFile does (a link stays a
// link); anything else that exists (a device, a pipe) written directly, never replaced. False
// when nothing could be written (a directory, a link loop, a pipe without a reader).
bool WriteThroughLinks(const std::string& path, const std::string& bytes);
// True for a file name that ReplaceTextFile gives its temporary files.
bool IsReplacementTemporary(const std::string& fileName);
constexpr size_t kTemporaryDigits = 16;

// Reads a regular file line by line like fgets on a text-mode stream, holding one line at a
// time.
class TextFileReader {
public:
    explicit TextFileReader(const std::string& path);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;
    bool IsOpen() const { return file_ != platform::kNoFile; }
    // Like fgets with a buffer of `size` bytes: at most size-1 bytes, up to and including
    // a line feed. False at the end.
    bool GetLine(std::string& out, size_t size);
    // True when reading broke off with an error before the end of the file.
    bool Failed() const { return failed_; }

private:
    int NextByte();  // the next byte in text mode, or EOF
    int RawByte();   // the next byte of the file, or EOF
    const platform::ServiceTable* calls_;  // the table the file was opened with
    platform::FileHandle file_ = platform::kNoFile;
    std::string block_;  // read ahead of the caller
    size_t next_ = 0;    // in block_
    uint64_t offset_ = 0;  // in the file, after block_
    bool ended_ = false;
    bool failed_ = false;
};
