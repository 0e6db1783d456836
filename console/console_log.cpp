#include "console/console_log.h"

#include <mutex>
#include <thread>

#include "display/form.h"
#include "platform/display.h"
#include "support/paths.h"

namespace {

const char* const kLogFile = "log/Console.txt";

std::recursive_mutex logLock;
Form* window = nullptr;
std::thread::id mainThread;
std::function<void(const std::string&)> observer;
bool redrawQueued = false;  // guarded by logLock

// Adds a line to the output window; on the main thread only. The window is redrawn once
// the main loop is free again, so that a burst of lines (start-up, a command file) costs
// one redraw and not one per line.
void ShowOnWindow(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(logLock);
    if (!window) return;
    window->PushLine(text);
    platform::Display* display = platform::CurrentDisplay();
    if (redrawQueued || !display) return;
    redrawQueued = true;
    display->PostTask([] {
        std::lock_guard<std::recursive_mutex> guard(logLock);
        redrawQueued = false;
        if (window) window->Redraw();
    });
}

intptr_t ConsoleOutputProc(uint32_t msg, uintptr_t, intptr_t lParam) {
    if (!window) return 0;
    switch (msg) {
    case platform::kWmDestroy:
        window->SaveSettings();
        break;
    case platform::kWmPaint:
        window->Repaint();
        return 0;
    default:
        window->DragMessage(msg, lParam);
        break;
    }
    return 0;
}

}  // namespace

void LogLine(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(logLock);
    if (!window) return;
    platform::Display* display = platform::CurrentDisplay();
    // The window belongs to the main thread: lines from server threads reach it through the
    // main loop, while the file and standard output get them at once, in order.
    if (std::this_thread::get_id() == mainThread) {
        ShowOnWindow(text);
    } else if (display) {
        display->PostTask([text] { ShowOnWindow(text); });
    }
    if (!text.empty()) AppendProgramFile(kLogFile, text + "\n");
    if (display) display->LogLineShown(text);
    if (observer) observer(text);
}

void ConsoleLogStartup() {
    std::lock_guard<std::recursive_mutex> guard(logLock);
    mainThread = std::this_thread::get_id();
    platform::Rect work = platform::CurrentDisplay()->WorkArea();
    window = new Form("Console", ConsoleOutputProc, 400, 400, work.right - 416, work.top + 16, nullptr, true);
    redrawQueued = false;
    window->ShowNoActivate();
    AppendProgramFile(kLogFile, "");
}

void ConsoleLogShutdown() {
    Form* closing = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(logLock);
        closing = window;
        window = nullptr;
    }
    if (closing) {
        closing->SaveSettings();
        delete closing;
    }
}

Form* ConsoleOutputForm() { return window; }

void SetLogObserver(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::recursive_mutex> guard(logLock);
    observer = std::move(callback);
}
