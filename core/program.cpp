#include "core/program.h"

#include <cstdio>
#include <cstdlib>

#include "animation/animator.h"
#include "console/console_input.h"
#include "console/console_log.h"
#include "core/app.h"
#include "core/console_variables.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/profile_file.h"
#include "core/text.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "ipc/command_handoff.h"
#include "ipc/tipc_server.h"
#include "net/http_client.h"
#include "net/remote_scripts.h"
#include "net/sstp.h"
#include "platform/display.h"
#include "platform/system.h"
#include "platform/timer.h"
#include "support/paths.h"

namespace {

constexpr size_t kStartLineBuffer = 255;

void ApplySavedTextureSets() {
    std::string line = "changetextureset " + CVar(Sv::TextureName) + " " + CVar(Sv::EmotionTextureName) + " " +
                       CVar(Sv::ScriptorTextureName);
    if (line.size() > kStartLineBuffer - 1) line.resize(kStartLineBuffer - 1);
    ExecuteCommand(line, nullptr, true);
}

}  // namespace

Program::Program(std::unique_ptr<platform::Display> display) : Program(std::move(display), Options()) {}

Program::Program(std::unique_ptr<platform::Display> display, Options options)
    : options_(std::move(options)), display_(std::move(display)) {}

Program::~Program() { Stop(); }

bool Program::Start() {
    if (started_) return true;
    if (options_.singleInstance) {
        platform::LockFailure why = platform::LockFailure::Held;
        instance_ = platform::AcquireInstanceLock(productName, &why);
        if (!instance_) {
            std::fputs(why == platform::LockFailure::Unsafe
                           ? "tavik: the per-user runtime folder cannot be used safely\n"
                           : "tavik: another tavik is running for this user\n",
                       stderr);
            return false;
        }
    }
    started_ = true;

    // Program-wide state as a fresh process has it.
    if (!options_.programDirectory.empty()) OverrideProgramDirectory(options_.programDirectory);
    programVersion = 8;
    ResetConsoleVariables();
    ClearCommandAliases();
    paused = false;
    minimized = false;

    platform::SetCurrentDisplay(display_.get());
    // A signal during start-up ends the loop as soon as it starts.
    if (options_.watchSignals) platform::WatchShutdownSignals([] { RequestQuit(); });
    timers_ = platform::CreateTimerService();
    SetFormTimerService(timers_.get());
    const std::string foldersLine = ChooseFileFolders();
    ConsoleLogStartup();
    if (options_.logObserver) SetLogObserver(options_.logObserver);
    if (!foldersLine.empty()) LogLine(foldersLine);
    if (const int scale = display_->Scale(); scale > 1) {
        const std::string n = std::to_string(scale);
        LogLine(" -> Drawn at a scale of " + n + ": places are in units of " + n + " x " + n + " screen pixels.");
    }
    if (const std::string warning = display_->StartupWarning(); !warning.empty()) LogLine(" -> " + warning + ".");
    ConsoleInputStartup();
    userAgent = std::string(productName) + "/1.0";

    LogLine("Creating Animation, SSTP, Other Classes.");
    animator = (animator_ = std::make_unique<Animator>()).get();
    masterScriptQueue = (masterScriptQueue_ = std::make_unique<TextList>()).get();
    httpClient = (httpClient_ = std::make_unique<HttpClient>()).get();
    httpClient->agent = userAgent;
    if (options_.startServices) sstpServer = (sstpServer_ = std::make_unique<SstpServer>()).get();
    LogLine("Creating Form Classes.");
    formManager = (formManager_ = std::make_unique<FormManager>()).get();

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
        tipcServer_ = std::make_unique<TipcServer>();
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
    if (options_.watchSignals) platform::WatchShutdownSignals(nullptr);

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
    animator = nullptr;
    animator_.reset();
    // The last saves while the log is open, so that a failed one is logged.
    DestroySystemProfile();
    ConsoleLogShutdown();
    if (options_.logObserver) SetLogObserver(nullptr);
    timers_->Shutdown();
    SetFormTimerService(nullptr);
    timers_.reset();
    platform::SetCurrentDisplay(nullptr);
    SetFileFolders({});
    if (!options_.programDirectory.empty()) OverrideProgramDirectory("");
    instance_.reset();
}

int RunTavik(std::unique_ptr<platform::Display> display) {
    Program program(std::move(display));
    if (!program.Start()) return 1;
    int code = program.Run();
    program.Stop();
    return code;
}
