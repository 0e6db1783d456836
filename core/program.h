// The whole program's life: start-up and shutdown in their one fixed order, owning the
// display, the timers and the program-wide objects (the globals animator, formManager,
// sstpServer, masterScriptQueue, httpClient and speech point into it while it runs). The shipped
// program runs every step; unit tests run the same sequence with the steps that reach
// outside the process switched off.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Display;
class InstanceLock;
class TimerService;
}  // namespace platform

class Animator;
class FormManager;
class HttpClient;
class MasterQueue;
class Speech;
class SstpServer;
class TextList;
class TipcServer;
class Transcript;

class Program {
public:
    struct Options {
        // Take the per-user instance lock (only one tavik per user).
        bool singleInstance = true;
        // SIGINT, SIGTERM and SIGHUP ask for shutdown.
        bool watchSignals = true;
        // Read profile/System.txt, apply the saved texture sets and run autoexec.txt; save
        // the settings at shutdown.
        bool loadSettings = true;
        // The ticks and the services other programs talk to (SSTP, the local command
        // server, and the network services as they join).
        bool startServices = true;
        // The start-up banners, the input line focused and the characters shown.
        bool greet = true;
        // Where the program directory is; empty: the executable's own.
        std::string programDirectory;
        // Called with every line the console shows, from start-up to shutdown.
        std::function<void(const std::string&)> logObserver;
    };

    explicit Program(std::unique_ptr<platform::Display> display);
    Program(std::unique_ptr<platform::Display> display, Options options);
    ~Program();  // Stop

    // Start-up. False, with the reason on standard error, when another tavik runs for this
    // user or the per-user runtime folder cannot be used safely; nothing is started then.
    // On a windowed display another tavik is first asked to show itself; when it has,
    // Start is false without a message and ShowedRunning true.
    bool Start();
    bool ShowedRunning() const { return showedRunning_; }
    // The message loop until quit; returns the exit code.
    int Run();
    // Shutdown, each step undoing its start-up step in reverse; nothing once stopped.
    void Stop();

    platform::Display& Display() { return *display_; }
    platform::TimerService& Timers() { return *timers_; }

private:
    const Options options_;
    std::unique_ptr<platform::Display> display_;
    std::unique_ptr<platform::InstanceLock> instance_;
    std::vector<std::unique_ptr<platform::InstanceLock>> folderLocks_;  // the folders written to
    std::unique_ptr<platform::TimerService> timers_;
    std::unique_ptr<Animator> animator_;
    std::unique_ptr<MasterQueue> masterScriptQueue_;
    std::unique_ptr<HttpClient> httpClient_;
    std::unique_ptr<SstpServer> sstpServer_;
    std::unique_ptr<FormManager> formManager_;
    std::unique_ptr<Speech> speech_;
    std::unique_ptr<Transcript> transcript_;
    std::unique_ptr<TipcServer> tipcServer_;
    bool started_ = false;
    bool showedRunning_ = false;
};

// The shipped program on the given backend: start-up, message loop, shutdown. Returns the
// exit code.
int RunTavik(std::unique_ptr<platform::Display> display);
