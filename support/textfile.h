// Text-mode files as the Windows C runtime has them, so that files are byte-identical on
// every platform: CR LF reads as LF, a 0x1A byte ends the file on read, LF is written as
// CR LF.
#pragma once

#include <cstdio>
#include <string>

// Reads a whole file in text mode. False when it cannot be opened.
bool ReadTextFile(const std::string& path, std::string& out);
// Appends in text mode; false when the file cannot be opened or written.
bool AppendTextFile(const std::string& path, const std::string& text);
// Writes a whole file in text mode through a temporary file in the same folder that is
// renamed over the old one. False on failure (the old file is then untouched). The new file
// keeps the old one's permissions; with ownerOnly it is readable by its owner alone.
bool ReplaceTextFile(const std::string& path, const std::string& text, bool ownerOnly = false);

// Reads lines like fgets on a text-mode stream.
class TextFileReader {
public:
    explicit TextFileReader(const std::string& path);  // reads the whole file in text mode
    bool IsOpen() const { return open_; }
    // Like fgets with a buffer of `size` bytes: at most size-1 bytes, up to and including
    // a line feed. False at the end.
    bool GetLine(std::string& out, size_t size);

private:
    std::string data_;
    size_t pos_ = 0;
    bool open_ = false;
};
