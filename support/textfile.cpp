// Text-mode file access with the Windows C runtime's translation, on any platform.
#include "support/textfile.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/services.h"

namespace {

// CR LF becomes LF, a lone CR stays, 0x1A ends the text.
std::string FromTextMode(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\x1A') break;
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += c;
    }
    return out;
}

// Every LF becomes CR LF.
std::string ToTextMode(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A name beside `path` that no other writer picks: the path plus a random suffix.
std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    unsigned long long stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937_64 mix(seed ^ stamp ^ (static_cast<unsigned long long>(counter++) << 32));
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%0*llx~", static_cast<int>(kTemporaryDigits),
                  static_cast<unsigned long long>(mix()));
    return path + suffix;
}

// Regular files only: a device or a pipe could be endless or block the reader.
bool IsRegularFile(const std::string& path) {
    return platform::Services().fileStatus(path.c_str()).type == platform::FileType::Regular;
}

}  // namespace

bool ReadTextFile(const std::string& path, std::string& out) {
    out.clear();
    if (!IsRegularFile(path)) return false;
    const platform::ServiceTable& calls = platform::Services();
    const platform::FileHandle file = calls.openForReading(path.c_str());
    if (file == platform::kNoFile) return false;
    std::string raw;
    char block[8192];
    long got;
    while ((got = calls.readFile(file, block, sizeof block, raw.size())) > 0) raw.append(block, static_cast<size_t>(got));
    calls.closeFile(file);
    if (got < 0) return false;
    out = FromTextMode(raw);
    return true;
}

bool AppendTextFile(const std::string& path, const std::string& text, bool ownerOnly) {
    const platform::ServiceTable& calls = platform::Services();
    platform::FileHandle file = calls.openForWriting(path.c_str(), platform::OpenMode::Append, ownerOnly ? 0600 : -1);
    if (file == platform::kNoFile) return false;
    const std::string bytes = ToTextMode(text);
    bool ok = calls.writeFile(file, bytes.data(), bytes.size());
    if (!calls.closeFile(file)) ok = false;
    return ok;
}

bool ReplaceTextFile(const std::string& path, const std::string& text, bool ownerOnly) {
    return ReplaceBinaryFile(path, ToTextMode(text), ownerOnly);
}

bool ReplaceBinaryFile(const std::string& path, const std::string& bytes, bool ownerOnly) {
    const platform::ServiceTable& calls = platform::Services();
    // A symbolic link in the file's place is written through: the file it names is replaced
    // (with its temporary file beside it), and the link stays.
    if (calls.linkStatus(path.c_str()) == platform::LinkStatus::Link) {
        std::string target;
        if (calls.resolvePath(path.c_str(), target) && calls.linkStatus(target.c_str()) != platform::LinkStatus::Link)
            return ReplaceBinaryFile(target, bytes, ownerOnly);
    }
    int mode = ownerOnly ? 0600 : -1;
    if (!ownerOnly) {
        // Keep the permissions that the old file had.
        const platform::FileStatus old = calls.fileStatus(path.c_str());
        if (old.type == platform::FileType::Regular) mode = old.permissions;
    }
    return platform::ReplaceFileDurably(path, TemporaryNameFor(path), bytes, mode);
}

namespace {

// Writes into something that exists as it is, without replacing it.
bool WriteInto(const std::string& path, const std::string& bytes) {
    const platform::ServiceTable& calls = platform::Services();
    platform::FileHandle file = calls.openForWriting(path.c_str(), platform::OpenMode::Existing, -1);
    if (file == platform::kNoFile) return false;
    bool written = calls.writeFile(file, bytes.data(), bytes.size());
    if (!calls.closeFile(file)) written = false;
    return written;
}

}  // namespace

bool WriteThroughLinks(const std::string& path, const std::string& bytes) {
    constexpr int kMaxLinks = 40;  // as the system's own limit on links in a name
    const platform::ServiceTable& calls = platform::Services();
    // Something that exists and is no file or folder (a device, a pipe, also one behind a
    // link the system resolves itself, as /dev/stdout) is written into as opening the name
    // leads; only an ordinary or missing file is replaced.
    if (calls.fileStatus(path.c_str()).type == platform::FileType::Other) return WriteInto(path, bytes);
    std::string target = path;
    int links = 0;
    for (;; ++links) {
        const platform::LinkStatus own = calls.linkStatus(target.c_str());
        if (own == platform::LinkStatus::Unknown) return false;
        if (own == platform::LinkStatus::NoLink) break;
        if (links == kMaxLinks) return false;
        std::string held;
        if (!calls.readLink(target.c_str(), held)) return false;
        const std::filesystem::path next = platform::NativePath(held);
        target = next.is_absolute() ? held : platform::PathBytes(platform::NativePath(target).parent_path() / next);
    }
    const platform::FileType type = calls.fileStatus(target.c_str()).type;
    if (type == platform::FileType::Missing || type == platform::FileType::Regular) return ReplaceBinaryFile(target, bytes);
    if (type == platform::FileType::Directory) return false;
    return WriteInto(target, bytes);
}

bool IsReplacementTemporary(const std::string& fileName) {
    const size_t suffix = kTemporaryDigits + 2;  // '.', the digits, '~'
    if (fileName.size() <= suffix || fileName.back() != '~') return false;
    const size_t dot = fileName.size() - suffix;
    if (fileName[dot] != '.') return false;
    for (size_t i = dot + 1; i < fileName.size() - 1; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(fileName[i]))) return false;
    }
    return true;
}

TextFileReader::TextFileReader(const std::string& path) : calls_(&platform::Services()) {
    if (IsRegularFile(path)) file_ = calls_->openForReading(path.c_str());
}

TextFileReader::~TextFileReader() {
    if (file_ != platform::kNoFile) calls_->closeFile(file_);
}

int TextFileReader::RawByte() {
    if (next_ == block_.size()) {
        if (failed_) return EOF;
        block_.resize(8192);
        const long got = calls_->readFile(file_, block_.data(), block_.size(), offset_);
        block_.resize(got > 0 ? static_cast<size_t>(got) : 0);
        next_ = 0;
        if (got < 0) failed_ = true;
        if (got <= 0) return EOF;
        offset_ += static_cast<uint64_t>(got);
    }
    return static_cast<unsigned char>(block_[next_++]);
}

int TextFileReader::NextByte() {
    if (file_ == platform::kNoFile || ended_) return EOF;
    int c = RawByte();
    if (c == '\r') {
        int next = RawByte();
        if (next == '\n') return '\n';
        if (next != EOF) --next_;
    }
    if (c == 0x1A || c == EOF) {
        ended_ = true;
        return EOF;
    }
    return c;
}

bool TextFileReader::GetLine(std::string& out, size_t size) {
    out.clear();
    while (out.size() + 1 < size) {
        int c = NextByte();
        if (c == EOF) break;
        out += static_cast<char>(c);
        if (c == '\n') break;
    }
    return !out.empty();
}
