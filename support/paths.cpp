// The program's directory and the path and file helpers built on it.
#include "support/paths.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/files.h"
#include "platform/system.h"
#include "support/textfile.h"

namespace {

std::mutex overrideMutex;
std::string overrideDirectory;

bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Creates the last level of a directory; every error (exists, parent missing) is ignored.
void CreateLastLevel(const std::string& directory) {
    if (directory.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directory(directory, ignored);
}

}  // namespace

std::string ProgramDirectory() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overrideDirectory.empty()) return overrideDirectory;
    }
    std::string directory = DirectoryOf(platform::ExecutablePath());
    return directory.empty() ? std::string("./") : directory;
}

void OverrideProgramDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideDirectory = dir;
    if (!overrideDirectory.empty() && overrideDirectory.back() != '/') overrideDirectory += '/';
}

std::string NormalizeSeparators(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (IsShiftJisLead(c) && i + 1 < path.size()) {
            out += path[i];
            out += path[++i];
        } else {
            out += c == '\\' ? '/' : path[i];
        }
    }
    return out;
}

std::string JoinPath(const std::string& base, const std::string& relative) {
    std::string joined = base;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    return joined + NormalizeSeparators(relative);
}

bool ProgramDirectoryFile(const std::string& relative, std::string& full) {
    namespace fs = std::filesystem;
    full.clear();
    const std::string path = NormalizeSeparators(relative);
    if (path.empty() || path[0] == '/') return false;
    // Lexically first, so that ".." never climbs above the program directory ...
    fs::path inside = fs::path(path).lexically_normal();
    if (inside.empty() || inside == "." || *inside.begin() == "..") return false;
    // ... then with links followed, so that a link inside does not lead out either.
    std::error_code error;
    fs::path base = fs::weakly_canonical(fs::path(ProgramDirectory()), error);
    if (error) return false;
    fs::path target = fs::weakly_canonical(base / inside, error);
    if (error) return false;
    fs::path within = target.lexically_relative(base);
    if (within.empty() || within == "." || *within.begin() == "..") return false;
    full = target.string();
    return true;
}

void AppendProgramFile(const std::string& relative, const std::string& text) {
    std::string path = JoinPath(ProgramDirectory(), relative);
    CreateLastLevel(DirectoryOf(path));
    AppendTextFile(path, text);
}

void AppendFile(const std::string& path, const std::string& text) {
    CreateLastLevel(DirectoryOf(path));
    AppendTextFile(path, text);
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t length) {
    const platform::FileOps& ops = platform::FileOperations();
    platform::FileHandle file = ops.open(path.c_str(), platform::OpenMode::Truncate, -1);
    if (file == platform::kNoFile) return false;
    bool complete = !bytes || ops.write(file, bytes, length);
    if (!ops.close(file)) complete = false;
    return complete;
}

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool TextureSetExists(const std::string& kind, const std::string& name) {
    if (name.empty()) return false;
    return FileExists(JoinPath(ProgramDirectory(), "resource/" + kind + "/" + name));
}
