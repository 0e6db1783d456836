// Text-mode file access with the Windows C runtime's translation, on any platform.
#include "support/textfile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/system.h"
#include "support/file_ops.h"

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

// Writes, flushes and closes; false when any of them failed.
bool WriteAll(std::FILE* file, const std::string& bytes) {
    const FileOps& ops = FileOperations();
    bool ok = ops.write(file, bytes.data(), bytes.size()) && ops.flush(file);
    if (!ops.close(file)) ok = false;
    return ok;
}

// A name beside `path` that no other writer picks: the path plus a random suffix.
std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    unsigned long long stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937_64 mix(seed ^ stamp ^ (static_cast<unsigned long long>(counter++) << 32));
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx~", static_cast<unsigned long long>(mix()));
    return path + suffix;
}

}  // namespace

bool ReadTextFile(const std::string& path, std::string& out) {
    out.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string raw;
    char block[8192];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) raw.append(block, got);
    bool failed = std::ferror(file) != 0;  // e.g. a directory
    std::fclose(file);
    if (failed) return false;
    out = FromTextMode(raw);
    return true;
}

bool AppendTextFile(const std::string& path, const std::string& text) {
    std::FILE* file = FileOperations().open(path.c_str(), "ab");
    if (!file) return false;
    return WriteAll(file, ToTextMode(text));
}

bool ReplaceTextFile(const std::string& path, const std::string& text, bool ownerOnly) {
    namespace fs = std::filesystem;
    std::string temporary = TemporaryNameFor(path);
    std::FILE* file = FileOperations().open(temporary.c_str(), "wb");
    if (!file) return false;
    std::error_code error;
    if (ownerOnly) {
        platform::MakeOwnerOnly(temporary, false);
    } else {
        // Keep the permissions that the old file had.
        fs::file_status old = fs::status(path, error);
        if (!error && fs::is_regular_file(old)) fs::permissions(temporary, old.permissions(), error);
    }
    if (!WriteAll(file, ToTextMode(text))) {
        fs::remove(temporary, error);
        return false;
    }
    if (!FileOperations().rename(temporary.c_str(), path.c_str())) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

TextFileReader::TextFileReader(const std::string& path) { open_ = ReadTextFile(path, data_); }

bool TextFileReader::GetLine(std::string& out, size_t size) {
    out.clear();
    if (size < 2 || pos_ >= data_.size()) return false;
    size_t end = data_.find('\n', pos_);
    end = end == std::string::npos ? data_.size() : end + 1;
    end = std::min(end, pos_ + (size - 1));
    out.assign(data_, pos_, end - pos_);
    pos_ = end;
    return true;
}
