// Profile files: any bytes load, then changes (key NUL value NUL ...) are applied, and what
// is saved loads back to the same entries: saving the loaded copy again writes the same
// bytes, and every accepted change reads back as it was set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/profile_file.h"
#include "fuzz_program.h"
#include "support/paths.h"
#include "support/textfile.h"

namespace {

// The part of the input up to the first "\0\0" is the file; the rest are the changes.
void SplitInput(const std::string& input, std::string& file, std::vector<std::pair<std::string, std::string>>& changes) {
    const size_t end = input.find(std::string("\0\0", 2));
    file = input.substr(0, end);
    if (end == std::string::npos) return;
    size_t at = end + 2;
    while (at < input.size()) {
        size_t keyEnd = input.find('\0', at);
        if (keyEnd == std::string::npos) keyEnd = input.size();
        size_t valueEnd = keyEnd < input.size() ? input.find('\0', keyEnd + 1) : std::string::npos;
        if (valueEnd == std::string::npos) valueEnd = input.size();
        changes.emplace_back(input.substr(at, keyEnd - at),
                             keyEnd < input.size() ? input.substr(keyEnd + 1, valueEnd - keyEnd - 1) : "");
        at = valueEnd + 1;
    }
}

std::string Bytes(const std::string& path) {
    std::string text;
    ReadTextFile(path, text);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char kSeparators[] = {',', '=', ':', ' ', '\t'};
    const std::string separator(1, kSeparators[data[0] % sizeof kSeparators]);
    std::string file;
    std::vector<std::pair<std::string, std::string>> changes;
    SplitInput(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), file, changes);

    const std::string path = fuzz::FuzzProgram::Get().Directory() + "profile/fuzz.txt";
    if (!WriteWholeFile(path, file.data(), file.size())) return 0;
    // The value each accepted change left (a later change to the same key wins).
    std::map<std::string, std::string> accepted;
    {
        ProfileFile profile(path, separator);
        for (const auto& [key, value] : changes) {
            profile.SetText(key, value);
            std::string now;
            profile.Get(key, now, std::string(1, '\x01'));
            if (now == value) accepted[key] = value;
        }
        profile.SetText("~fuzz", "1");  // so that it is saved, every entry written
        profile.Save();
        if (profile.Dirty()) std::abort();  // nothing fails to be written here
    }
    const std::string saved = Bytes(path);
    {
        ProfileFile loaded(path, separator);
        for (const auto& [key, value] : accepted) {
            std::string now;
            loaded.Get(key, now, std::string(1, '\x01'));
            if (now != value) std::abort();
        }
        // Saved once more, the loaded entries give the same bytes.
        loaded.SetText("~fuzz", "2");
        loaded.SetText("~fuzz", "1");
        loaded.Save();
    }
    if (Bytes(path) != saved) std::abort();
    return 0;
}
