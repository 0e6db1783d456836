// Key, separator, value files held as a sorted map; written back only when a value changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ProfileFile {
public:
    // A path that starts with '/' or whose second byte is ':' is taken as it is; any other
    // path is relative to the program's directory. Loads the file.
    explicit ProfileFile(const std::string& path, const std::string& separator = ",");
    ~ProfileFile();  // Save
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    void GetText(const std::string& key, char* buffer, size_t size, const std::string& defaultText) const;
    int32_t GetInt(const std::string& key, int32_t defaultValue) const;
    void Get(const std::string& key, std::string& out, const std::string& defaultText) const;
    // Refuses (and logs) an entry that would not read back as itself: a separator or line
    // break in the key, a line break in the value, or a line over 1023 bytes.
    void SetText(const std::string& key, const std::string& value);
    void SetInt(const std::string& key, int32_t value);
    // The longest beginning of value that SetText stores under key: it ends before the first
    // line break, end-of-file byte or NUL, and before a double-byte character that would not
    // fit whole. Empty for a key that cannot be stored.
    std::string StorablePrefix(const std::string& key, const std::string& value) const;
    // Rewrites the file if dirty (through a temporary file flushed to the disk and renamed
    // over the old one). A file without write permission for its owner is left alone (logged
    // once per file and run); a failure is logged once until a value changes.
    void Save();
    // Forgets pending changes: the object is released without writing.
    void Discard() { dirty_ = false; }

    // Owner-only file (0600) in an owner-only folder (0700), for files that hold secrets.
    void SetPrivate(bool privateFile) { private_ = privateFile; }
    const std::string& Path() const { return path_; }

    // Removes the temporary files of saves that never finished (their writer was killed)
    // from a profile folder; those that a live process is writing stay. Returns how many.
    static int RemoveUnfinishedSaves(const std::string& directory);
    bool Dirty() const { return dirty_; }
    // True when the file exists and its owner may not write it: Save leaves it alone.
    bool WriteProtected() const;

private:
    struct ByteLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    bool Storable(const std::string& key, const std::string& value) const;
    std::map<std::string, std::string, ByteLess> entries_;
    std::string path_;
    char separator_ = ',';
    bool dirty_ = false;
    bool private_ = false;
    bool failureLogged_ = false;
    bool readFailed_ = false;  // the file was not read to its end: never saved over
};
