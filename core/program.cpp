#include "core/program.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "animation/animator.h"
#include "base/command_runner.h"
#include "base/lists.h"
#include "base/profile_file.h"
#include "base/text.h"
#include "console/console_input.h"
#include "console/console_log.h"
#include "core/command_file.h"
#include "core/command_services.h"
#include "core/console_variables.h"
#include "core/interpreter.h"
#include "core/program_state.h"
#include "core/ticks.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "ipc/command_handoff.h"
#include "ipc/tipc_server.h"
#include "net/http_client.h"
#include "net/master_queue.h"
#include "net/net_host.h"
#include "net/remote_scripts.h"
#include "net/sstp.h"
#include "platform/display.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "platform/timer.h"
#include "speech/speech.h"
#include "speech/speech_variables.h"
#include "speech/transcript.h"
#include "support/paths.h"

namespace {

constexpr size_t kStartLineBuffer = 255;

void Banner(const std::string& prefix, const std::string& set, const std::string& author) {
    LogLine(prefix + "\"" + set + "\" Copyright (c) " + author + ". All Rights Reserved.");
}

void LogTextureSetBanners() {
    LogLine("Tavik Version " + std::to_string(programVersion) +
            " Copyright (c) The tavik developers. All Rights Reserved.");
    Banner("Scriptor Texture Set ", CVar(Sv::ScriptorTextureName), CVar(Sv::ScriptorTextureAuthor));
    Banner("Emotion Texture Set ", CVar(Sv::EmotionTextureName), CVar(Sv::EmotionTextureAuthor));
    Banner("Texture Set ", CVar(Sv::TextureName), CVar(Sv::TextureAuthor));
}

// What the subsystems reach of the program: the ticks, the characters, the console.
class ProgramLinks : public ConsoleInputHost, public NetHost, public FormManagerEvents {
public:
    void Tick(intptr_t which) override {
        if (which == 0) RunSecondTick();
        if (which == 1) RunFastTick();
        if (which == 2) RunFrameTick();
    }
    void PowerEvent(uintptr_t event) override { PowerBroadcast(event); }
    bool Minimized() const override { return minimized; }

    void Say(const std::string& script) override {
        if (formManager) formManager->Say(script);
    }
    void StopTicks() override { StopTimers(); }
    void StartTicks() override { StartTimers(); }
    void SaveSettingsNow() override { SaveSystemProfileNow(); }

    void TextureSetsApplied() override { LogTextureSetBanners(); }
    void MovedHome(const platform::Rect& area) override {
        if (Form* console = ConsoleOutputForm()) console->Move(area.right - 416, area.top + 16);
        if (Form* input = ConsoleInputForm()) input->Move(area.right - 416, area.top + 416);
    }
};

ProgramLinks& Links() {
    static ProgramLinks links;
    return links;
}

void ApplySavedTextureSets() {
    std::string line = "changetextureset " + CVar(Sv::TextureName) + " " + CVar(Sv::EmotionTextureName) + " " +
                       CVar(Sv::ScriptorTextureName);
    if (line.size() > kStartLineBuffer - 1) line.resize(kStartLineBuffer - 1);
    ExecuteCommand(line, nullptr, true);
}

// Locks the folders this run writes to (those that hold profile/ and log/), so that no second
// tavik writes there, whatever runtime folder it was given. False when one cannot be taken.
bool LockWriteFolders(std::vector<std::unique_ptr<platform::InstanceLock>>& locks, platform::LockFailure* why) {
    std::vector<std::string> folders;
    for (const char* inside : {"profile/", "log/"}) {
        std::string folder = DirectoryOf(WritePath(std::string(inside) + "x"));
        folder.pop_back();
        folder = DirectoryOf(folder);
        // A folder nobody can write to is no place another tavik could write to either.
        if (folder.empty() || !platform::CanWriteDirectory(folder)) continue;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        locks.push_back(platform::AcquireFileLock(folder + productName + ".lock", why));
        if (!locks.back()) {
            locks.clear();
            return false;
        }
    }
    return true;
}

}  // namespace

Program::Program(std::unique_ptr<platform::Display> display) : Program(std::move(display), Options()) {}

Program::Program(std::unique_ptr<platform::Display> display, Options options)
    : options_(std::move(options)), display_(std::move(display)) {}

Program::~Program() { Stop(); }

bool Program::Start() {
    if (started_) return true;
    // Where this run writes: the program folder, or the user's when that is read-only.
    if (!options_.programDirectory.empty()) OverrideProgramDirectory(options_.programDirectory);
    const std::string foldersLine = ChooseFileFolders();
    if (options_.singleInstance) {
        platform::LockFailure why = platform::LockFailure::Held;
        instance_ = platform::AcquireInstanceLock(productName, &why);
        if (instance_ && !LockWriteFolders(folderLocks_, &why)) instance_.reset();
        if (!instance_) {
            SetFileFolders({});
            if (!options_.programDirectory.empty()) OverrideProgramDirectory("");
            // Started again from the desktop: the running tavik shows itself instead.
            constexpr int kShowAnswerMs = 1000;
            if (why == platform::LockFailure::Held && std::string(display_->Name()) != "null" &&
                ShowRunningTavik(kShowAnswerMs)) {
                showedRunning_ = true;
                return false;
            }
            // An unusable lock file has been named on standard error already.
            if (why != platform::LockFailure::Unusable)
                std::fputs(why == platform::LockFailure::Unsafe
                               ? "tavik: the per-user runtime folder cannot be used safely\n"
                               : "tavik: another tavik is running for this user\n",
                           stderr);
            return false;
        }
    }
    started_ = true;

    // Program-wide state as a fresh process has it.
    programVersion = 8;
    ResetConsoleVariables();
    ClearCommandAliases();
    paused = false;
    minimized = false;

    platform::SetCurrentDisplay(display_.get());
    SetHandoffCommands(&InterpreterCommands());
    SetNetServices(&InterpreterCommands(), &Links());
    // A signal during start-up ends the loop as soon as it starts.
    if (options_.watchSignals) platform::WatchShutdownSignals([] { RequestQuit(); });
    timers_ = platform::CreateTimerService();
    SetFormTimerService(timers_.get());
    ConsoleLogStartup();
    if (options_.logObserver) SetLogObserver(options_.logObserver);
    if (!foldersLine.empty()) LogLine(foldersLine);
    if (const int scale = display_->Scale(); scale > 1) {
        const std::string n = std::to_string(scale);
        LogLine(" -> Drawn at a scale of " + n + ": places are in units of " + n + " x " + n + " screen pixels.");
    }
    if (const std::string warning = display_->StartupWarning(); !warning.empty()) LogLine(" -> " + warning + ".");
    ConsoleInputStartup(InterpreterCommands(), Links());
    userAgent = std::string(productName) + "/1.0";

    LogLine("Creating Animation, SSTP, Other Classes.");
    animator = (animator_ = std::make_unique<Animator>()).get();
    masterScriptQueue = (masterScriptQueue_ = std::make_unique<MasterQueue>()).get();
    httpClient = (httpClient_ = std::make_unique<HttpClient>()).get();
    httpClient->agent = userAgent;
    if (options_.startServices) sstpServer = (sstpServer_ = std::make_unique<SstpServer>()).get();
    LogLine("Creating Form Classes.");
    formManager = (formManager_ = std::make_unique<FormManager>()).get();
    formManager->SetServices({&InterpreterCommands(), &CommandFiles(), animator, &Links(), &ConsoleVariables()});
    // What the characters say is spoken (when sv_speech is on) and, headless, written out.
    platform::Display* display = display_.get();
    speech = (speech_ = std::make_unique<Speech>(
                  CurrentSpeechSettings, [display](std::function<void()> task) { display->PostTask(std::move(task)); }))
                 .get();
    transcript_ = std::make_unique<Transcript>([display](const std::string& line) { display->TranscriptLine(line); });
    formManager->AddSayObserver(transcript_.get());
    formManager->AddSayObserver(speech_.get());

    if (options_.loadSettings) {
        if (int removed = ProfileFile::RemoveUnfinishedSaves("profile")) {
            LogLine(" -> Removed " + std::to_string(removed) + " unfinished profile save(s).");
        }
        LoadSystemProfile();
        ApplySavedTextureSets();
        LogLine("Executing Root 'autoexec.txt'.");
        RunCommandFile(FindPath("autoexec.txt"));
        ScheduleSayNext();
        ScheduleReload();
    }

    if (options_.startServices) {
        SetTickTimers(timers_.get());
        StartTimers();
        StartPowerWatch();
        SetCommandArrivalHook(NoteActivity);
        tipcServer_ = std::make_unique<TipcServer>([] { ShowConsole(); });
        // The network services start here, after the local command server.
    }

    if (options_.greet) {
        LogLine("Entering Main Loop.");
        LogLine(" ");
        if (LastLoginText().empty()) {
            LogLine("First Login.");
        } else {
            LogLine("Last Login: " + LastLoginText());
        }
        LogTextureSetBanners();
        LogLine(" -> Tavik By.");
        LogLine("");
        if (Form* input = ConsoleInputForm()) display_->FocusEdit(input->Window());
        formManager->ShowTextureForms();
    }
    return true;
}

int Program::Run() {
    if (!started_) return 1;
    // The display's server gone (a logout, a crashed X server) is a shutdown as on SIGTERM,
    // ended here: the display's loop cannot return from it.
    display_->SetLostHandler([this] {
        LogLine("The Display Has Gone Away: Shutting Down.");
        Stop();
        std::fflush(nullptr);
        std::_Exit(0);
    });
    const int code = display_->Run();
    display_->SetLostHandler(nullptr);
    return code;
}

void Program::Stop() {
    if (!started_) return;
    started_ = false;
    if (speech_) speech_->Close();  // silent at once

    if (options_.startServices) {
        StopPowerWatch();
        // The network services stop here, before the local command server.
        sstpServer = nullptr;
        sstpServer_.reset();
        ShutdownLeaderQueue();
        tipcServer_.reset();
        SetCommandArrivalHook(nullptr);
    }
    animator->ClearQueue();
    if (options_.loadSettings) SaveSystemProfile();
    if (options_.startServices) {
        StopTimers();
        SetTickTimers(nullptr);
    }
    ConsoleInputShutdown();
    masterScriptQueue = nullptr;
    masterScriptQueue_.reset();
    httpClient = nullptr;
    httpClient_.reset();
    formManager = nullptr;
    formManager_.reset();
    speech = nullptr;
    speech_.reset();
    transcript_.reset();
    animator = nullptr;
    animator_.reset();
    // The last saves while the log is open, so that a failed one is logged.
    DestroySystemProfile();
    ConsoleLogShutdown();
    // A further shutdown signal (a closing terminal, then a logout) is taken as asked for
    // already, also once everything is saved: it finds the program ending and leaves its exit
    // code as it is. The watch ends with the process.
    if (options_.watchSignals) platform::WatchShutdownSignals([] {});
    if (options_.logObserver) SetLogObserver(nullptr);
    timers_->Shutdown();
    SetFormTimerService(nullptr);
    timers_.reset();
    platform::SetCurrentDisplay(nullptr);
    SetFileFolders({});
    platform::AllowConnections();  // ended by the shutdown request; a later run connects again
    if (!options_.programDirectory.empty()) OverrideProgramDirectory("");
    folderLocks_.clear();
    instance_.reset();
}

int RunTavik(std::unique_ptr<platform::Display> display) {
    Program program(std::move(display));
    if (!program.Start()) return program.ShowedRunning() ? 0 : 1;
    int code = program.Run();
    program.Stop();
    return code;
}
