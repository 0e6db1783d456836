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
    // Rewrites the file if dirty (through a temporary file renamed over the old one).
    void Save();
    // Forgets pending changes: the object is released without writing.
    void Discard() { dirty_ = false; }

    // Owner-only file (0600) in an owner-only folder (0700), for files that hold secrets.
    void SetPrivate(bool privateFile) { private_ = privateFile; }
    const std::string& Path() const { return path_; }
    bool Dirty() const { return dirty_; }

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
};
