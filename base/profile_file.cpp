// Key, separator, value files: loaded whole, held sorted by bytes, rewritten when changed.
#include "base/profile_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/services.h"
#include "platform/system.h"
#include "support/paths.h"
#include "support/textfile.h"

namespace {

// Key, separator and value as one read takes them; the line feed may come with the next
// read, as an empty line. So whatever a read gave can be written back.
constexpr size_t kLineLimit = 1023;

std::string ResolvePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    if (path.size() >= 2 && path[1] == ':') return path;
    return WritePath(path);
}

}  // namespace

bool ProfileFile::ByteLess::operator()(const std::string& a, const std::string& b) const {
    size_t common = std::min(a.size(), b.size());
    int order = std::memcmp(a.data(), b.data(), common);  // compares as unsigned char
    return order != 0 ? order < 0 : a.size() < b.size();
}

ProfileFile::ProfileFile(const std::string& path, const std::string& separator) : path_(ResolvePath(path)) {
    if (!separator.empty()) separator_ = separator[0];
    if (!FileExists(path_)) return;
    if (platform::Services().fileStatus(path_.c_str()).type != platform::FileType::Regular) {
        // A folder (or device) in the file's place: nothing to read, and no save can replace it.
        LogLine(" -> Profile '" + path_ + "' is not a file; its settings are neither read nor saved.");
        return;
    }
    TextFileReader reader(path_);
    if (!reader.IsOpen()) return;
    std::string line;
    while (reader.GetLine(line, 1024)) {  // at most 1023 bytes, as fgets(buf, 1024)
        line.resize(std::min(line.size(), line.find('\0')));  // a line ends at its first NUL
        size_t at = line.find(separator_);
        if (at == std::string::npos) continue;
        std::string value = line.substr(at + 1);
        if (!value.empty() && value.back() == '\n') value.pop_back();
        entries_[line.substr(0, at)] = std::move(value);
    }
    if (reader.Failed()) {
        // What was not read would be lost by a save: the file stays as it is.
        LogLine(" -> Profile '" + path_ + "' could not be read to its end; it is left unchanged.");
        readFailed_ = true;
    }
}

ProfileFile::~ProfileFile() { Save(); }

void ProfileFile::GetText(const std::string& key, char* buffer, size_t size, const std::string& defaultText) const {
    if (size == 0) return;
    auto found = entries_.find(key);
    const std::string& text = found != entries_.end() ? found->second : defaultText;
    size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

int32_t ProfileFile::GetInt(const std::string& key, int32_t defaultValue) const {
    auto found = entries_.find(key);
    if (found == entries_.end() || found->second.empty()) return defaultValue;
    return Atoi(found->second.substr(0, 255));
}

void ProfileFile::Get(const std::string& key, std::string& out, const std::string& defaultText) const {
    auto found = entries_.find(key);
    out = found != entries_.end() ? found->second : defaultText;
}

// An entry that would not read back as itself is refused: a separator or line break in the
// key, a line break or end-of-file byte in the value (it would start a line of its own or end
// the file), or a line longer than a read takes (its rest would be read as another line).
bool ProfileFile::Storable(const std::string& key, const std::string& value) const {
    const char keyStops[] = {separator_, '\n', '\x1A', '\0'};
    if (key.find_first_of(keyStops, 0, sizeof keyStops) != std::string::npos) return false;
    if (value.find_first_of(std::string_view("\n\x1A\0", 3)) != std::string::npos) return false;
    return key.size() + 1 + value.size() <= kLineLimit;
}

std::string ProfileFile::StorablePrefix(const std::string& key, const std::string& value) const {
    if (!Storable(key, "")) return "";
    const size_t room = kLineLimit - key.size() - 1;
    const size_t stop = std::min(value.find_first_of(std::string_view("\n\x1A\0", 3)), value.size());
    size_t end = 0;
    while (end < stop) {
        size_t next = end + (IsDbcsLeadByte(static_cast<unsigned char>(value[end])) ? 2 : 1);
        if (next > stop || next > room) break;
        end = next;
    }
    return value.substr(0, end);
}

void ProfileFile::SetText(const std::string& key, const std::string& value) {
    if (!Storable(key, value)) {
        LogLine(" -> Profile '" + path_ + "': key '" + key +
                "' not changed: the entry holds a line break or is longer than 1023 bytes.");
        return;
    }
    auto found = entries_.find(key);
    if (found != entries_.end() && found->second == value) return;
    entries_[key] = value;
    dirty_ = true;
    failureLogged_ = false;
}

void ProfileFile::SetInt(const std::string& key, int32_t value) { SetText(key, std::to_string(value)); }

// A file that its owner may not write was made read-only on purpose: it is left alone.
bool ProfileFile::WriteProtected() const {
    const platform::FileStatus status = platform::Services().fileStatus(path_.c_str());
    return status.type == platform::FileType::Regular && (status.permissions & 0200) == 0;
}

void ProfileFile::Save() {
    if (!dirty_) return;
    if (readFailed_) {
        dirty_ = false;
        return;
    }
    if (WriteProtected()) {
        static std::mutex reportedMutex;
        static std::set<std::string> reported;  // once per file and run
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (reported.insert(path_).second) LogLine(" -> Profile '" + path_ + "' is write-protected; it is left unchanged.");
        dirty_ = false;
        return;
    }
    std::string text;
    for (const auto& [key, value] : entries_) {
        text += key;
        text += separator_;
        text += value;
        text += '\n';
    }
    std::string directory = DirectoryOf(path_);
    if (!directory.empty()) {
        // A folder made here is the user's alone; a private file's folder is made so anyway.
        if (platform::Services().createDirectory(directory.c_str()) || private_) platform::MakeOwnerOnly(directory, true);
    }
    if (ReplaceTextFile(path_, text, private_)) {
        dirty_ = false;
    } else if (!failureLogged_) {  // once, until a value changes again
        LogLine(" -> Profile '" + path_ + "' could not be saved.");
        failureLogged_ = true;
    }
}

int ProfileFile::RemoveUnfinishedSaves(const std::string& directory) {
    int removed = 0;
    std::vector<platform::DirectoryEntry> entries;
    platform::Services().listDirectory(ResolvePath(directory).c_str(), entries);  // what could be listed
    for (const platform::DirectoryEntry& entry : entries) {
        const std::string& name = entry.name;
        const size_t profileSuffix = kTemporaryDigits + 6;  // ".txt", '.', the digits, '~'
        if (!IsReplacementTemporary(name) || name.size() <= profileSuffix) continue;
        if (name.compare(name.size() - profileSuffix, 4, ".txt") != 0) continue;
        if (platform::RemoveUnheldFile(entry.path)) ++removed;
    }
    return removed;
}
