// The program for fuzz targets: its own start-up on the null display in a temporary program
// directory, once per fuzzing process, without the lock, signals, settings, ticks and
// servers. Logged lines are dropped (the logs lead to /dev/null, so that millions of runs
// fill no disk), no socket reaches the network, and each input starts without the
// aliases an earlier one made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "core/interpreter.h"
#include "core/program.h"
#include "platform/display.h"
#include "platform/socket.h"
#include "support/paths.h"
#include "tests/contained_program.h"

namespace fuzz {

// Refuses every socket: what fuzzed commands name is never looked up or connected to.
class NoNetwork : public platform::SocketFactory {
public:
    std::unique_ptr<platform::TcpListener> Listen(platform::Ipv4Address, uint16_t, int) override { return nullptr; }
    std::unique_ptr<platform::TcpConnection> Connect(platform::Ipv4Address, uint16_t, int, long* result) override {
        if (result) *result = platform::kSocketFailed;
        return nullptr;
    }
    bool Resolve(const std::string&, platform::Ipv4Address&) override { return false; }
};

class FuzzProgram {
public:
    static FuzzProgram& Get() {
        static FuzzProgram* program = new FuzzProgram();  // lives until the process ends
        return *program;
    }
    // The program directory, ending with '/'.
    const std::string& Directory() const { return directory_; }
    // Forgets what an earlier input left behind that would change how the next one runs.
    void BeginInput() { ClearCommandAliases(); }
    // Puts back the factory that refuses every socket (after a target installed its own).
    void BlockNetwork() { platform::SetSocketFactory(&noNetwork_); }

private:
    FuzzProgram() {
        std::random_device random;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("tavik-fuzz-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "log");
        for (const char* log : {"Console.txt", "Access.log"}) std::filesystem::create_symlink("/dev/null", dir / "log" / log);
        directory_ = dir.string() + "/";
        BlockNetwork();
        Program::Options options = ContainedProgramOptions(directory_);
        options.logObserver = [](const std::string&) {};
        program_ = std::make_unique<Program>(platform::CreateNullDisplay(false), std::move(options));
        if (!program_->Start()) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Get().directory_, ignored);
        });
    }
    NoNetwork noNetwork_;
    std::string directory_;
    std::unique_ptr<Program> program_;
};

// Bytes handed out the way receives split them: each size byte + 1 is the size of the next
// piece (in turn, over and over); without size bytes, as much as is asked for.
class Pieces {
public:
    Pieces(std::string_view bytes, std::string_view sizes) : bytes_(bytes), sizes_(sizes) {}
    // Copies the next piece (at most size bytes) into buffer; 0 at the end.
    long Next(void* buffer, size_t size) {
        if (at_ >= bytes_.size()) return 0;
        size_t piece = sizes_.empty() ? size : static_cast<unsigned char>(sizes_[turn_++ % sizes_.size()]) + 1u;
        piece = std::min({piece, size, bytes_.size() - at_});
        std::memcpy(buffer, bytes_.data() + at_, piece);
        at_ += piece;
        return static_cast<long>(piece);
    }

private:
    std::string_view bytes_;
    std::string_view sizes_;
    size_t at_ = 0;
    size_t turn_ = 0;
};

// False for command text that could start a program or open a document (system,
// shellexecute), or reach outside the program directory (".."), even once quotes and
// escapes are taken out: a fuzzer must not run what it makes up.
inline bool SafeToRun(std::string_view text) {
    std::string bare;
    for (const char c : text) {
        if (c != '"' && c != '\'' && c != '\\') bare += c;
    }
    for (const char* word : {"system", "shellexecute", ".."}) {
        if (bare.find(word) != std::string::npos) return false;
    }
    return true;
}

}  // namespace fuzz
