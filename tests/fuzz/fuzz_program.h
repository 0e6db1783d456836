// The program for fuzz targets: its own start-up on the null display in a temporary program
// directory, once per fuzzing process, without the lock, signals, settings, ticks and
// servers. Logged lines are built as always but their file writes are discarded (millions
// of runs would fill a disk, and each line would cost an open, a write and a close), no
// socket reaches the network, each input starts without the aliases and menu entries an
// earlier one made, and what an input posted to the main loop or set a timer for runs
// before the next one.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_log.h"
#include "core/interpreter.h"
#include "core/program.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/services.h"
#include "platform/null/null_display.h"
#include "platform/socket.h"
#include "platform/timer.h"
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

// The file calls with the logs (and their previous parts) discarded: opening one answers a
// handle that takes every write; every other file goes to the system.
class DiscardedLogs {
public:
    // `table` with the file calls that discard the logs.
    static platform::ServiceTable Over(platform::ServiceTable table) {
        table.openForWriting = [](const char* path, platform::OpenMode mode, int permissions) {
            return IsLog(path) ? kLog : platform::SystemServices().openForWriting(path, mode, permissions);
        };
        table.writeFile = [](platform::FileHandle file, const void* bytes, size_t size) {
            return file == kLog || platform::SystemServices().writeFile(file, bytes, size);
        };
        table.flushFile = [](platform::FileHandle file) { return file == kLog || platform::SystemServices().flushFile(file); };
        table.closeFile = [](platform::FileHandle file) { return file == kLog || platform::SystemServices().closeFile(file); };
        return table;
    }

private:
    static constexpr platform::FileHandle kLog = std::numeric_limits<platform::FileHandle>::min();
    static bool IsLog(std::string_view path) {
        for (const RotatedLog& log : kRotatedLogs) {
            for (const std::string_view name : {log.file, log.previous}) {
                if (path.size() > name.size() && path.substr(path.size() - name.size()) == name &&
                    path[path.size() - name.size() - 1] == '/')
                    return true;
            }
        }
        return false;
    }
};

// The null display, with what was posted to its queue run on demand: a fuzz target has no
// message loop.
class FuzzDisplay : public platform::NullDisplay {
public:
    FuzzDisplay() : NullDisplay(false) {}
    bool Post(platform::WindowHandle window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        ++posted_;
        return NullDisplay::Post(window, msg, wParam, lParam);
    }
    void PostTask(std::function<void()> task) override {
        ++posted_;
        NullDisplay::PostTask(std::move(task));
    }
    // Runs what is queued and what that queues in turn, for a bounded number of passes.
    void RunPending() {
        posted_ = 0;
        for (int pass = 0; pass < 16 && HandlePending() > 0; ++pass) {
        }
    }
    // How many messages and tasks were posted since the queue last ran.
    int Posted() const { return posted_; }

private:
    std::atomic<int> posted_{0};
};

// The forms' timers without threads: a one-shot timer (an emotion's hide) fires when the
// input has run, as if its time had come, so that none is left over for the next input.
class FuzzTimers : public platform::TimerService {
public:
    uint32_t StartPeriodic(uint32_t, Callback callback) override { return Add(std::move(callback)); }
    uint32_t StartOneShot(uint32_t, Callback callback) override {
        const uint32_t id = Add(std::move(callback));
        oneShots_.push_back(id);
        return id;
    }
    void Kill(uint32_t id) override { callbacks_.erase(id); }
    void SetPaused(uint32_t, bool) override {}
    void Shutdown() override { callbacks_.clear(); }
    // Fires every one-shot timer that is still set; how many fired.
    int FireOneShots() {
        std::vector<uint32_t> due;
        due.swap(oneShots_);
        int fired = 0;
        for (const uint32_t id : due) {
            auto found = callbacks_.find(id);
            if (found == callbacks_.end()) continue;
            Callback callback = std::move(found->second);
            callbacks_.erase(found);
            callback();
            ++fired;
        }
        return fired;
    }

private:
    uint32_t Add(Callback callback) {
        callbacks_[++next_] = std::move(callback);
        return next_;
    }
    std::map<uint32_t, Callback> callbacks_;
    std::vector<uint32_t> oneShots_;
    uint32_t next_ = 0;
};

class FuzzProgram {
public:
    static FuzzProgram& Get() {
        static FuzzProgram* program = new FuzzProgram();  // lives until the process ends
        return *program;
    }
    // The program directory, ending with '/'.
    const std::string& Directory() const { return directory_; }
    // Forgets what an earlier input left behind that would change how the next one runs or
    // that would add up over millions of inputs.
    void BeginInput() {
        ClearCommandAliases();
        if (formManager) formManager->ClearGuiMenu();
    }
    // Runs what the input posted to the main loop (redraws, lines logged on other threads,
    // queued speech), so that nothing piles up from one input to the next.
    // A lone task is the console's redraw, which any number of lines share and which costs
    // more than most inputs: that one waits for up to 64 inputs.
    void EndInput() {
        const bool fired = timers_.FireOneShots() > 0;
        if (fired || display_->Posted() > 1 || ++redrawWaits_ >= 64) {
            display_->RunPending();
            redrawWaits_ = 0;
        }
    }
    // Puts back the table that refuses every socket (after a target installed its own).
    void BlockNetwork() { platform::ReplaceServices(&services_); }

private:
    FuzzProgram() {
        std::random_device random;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("tavik-fuzz-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "log");
        directory_ = dir.string() + "/";
        services_ = DiscardedLogs::Over(platform::SystemServices());
        services_.sockets = &noNetwork_;
        BlockNetwork();
        Program::Options options = ContainedProgramOptions(directory_);
        options.logObserver = [](const std::string&) {};
        auto display = std::make_unique<FuzzDisplay>();
        display_ = display.get();
        program_ = std::make_unique<Program>(std::move(display), std::move(options));
        if (!program_->Start()) std::abort();
        SetFormTimerService(&timers_);
        // The console window's lines start long, so that a line shown later takes the room of
        // the one it pushes out: then an input leaves nothing allocated that the fuzzer must
        // check for a leak.
        for (int line = 0; line < 64; ++line) LogLine(std::string(1024, '-'));
        display_->RunPending();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Get().directory_, ignored);
        });
    }
    NoNetwork noNetwork_;
    platform::ServiceTable services_{};
    std::string directory_;
    FuzzDisplay* display_ = nullptr;
    FuzzTimers timers_;
    int redrawWaits_ = 0;  // inputs since the queue last ran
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
