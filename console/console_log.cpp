#include "console/console_log.h"

#include <mutex>
#include <thread>

#include "base/text.h"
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
bool fileFailing = false;   // guarded by logLock: the last line could not be written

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

// Shows a line everywhere but in the file. The window belongs to the main thread: lines
// from server threads reach it through the main loop, while standard output gets them at
// once, in order.
void Show(const std::string& text) {
    platform::Display* display = platform::CurrentDisplay();
    if (std::this_thread::get_id() == mainThread) {
        ShowOnWindow(text);
    } else if (display) {
        display->PostTask([text] { ShowOnWindow(text); });
    }
    if (display) display->LogLineShown(text);
    if (observer) observer(text);
}

// Every line logged, into the window and log/Console.txt.
void ConsoleLine(const std::string& line) {
    // Bytes from outside cannot break the line or reach a terminal as an escape.
    const std::string text = ShowableText(line);
    std::lock_guard<std::recursive_mutex> guard(logLock);
    if (!window) return;
    // The line and its line end in one append, so that a failure never joins two lines.
    const bool failed = !text.empty() && !AppendProgramFile(kLogFile, text + "\n");
    Show(text);
    // A file that cannot be written is told on the console alone, once until it can again.
    if (failed && !fileFailing) Show(LogNotWrittenLine(kLogFile));
    if (!text.empty()) fileFailing = failed;
}

struct ConsoleSink : LogSink {
    void Line(const std::string& text) override { ConsoleLine(text); }
};
ConsoleSink consoleSink;  // installed for the life of the process once the console starts

}  // namespace

void ConsoleLogStartup() {
    std::lock_guard<std::recursive_mutex> guard(logLock);
    mainThread = std::this_thread::get_id();
    platform::Rect work = platform::CurrentDisplay()->WorkArea();
    window = new Form("Console", ConsoleOutputProc, 400, 400, work.right - 416, work.top + 16, nullptr, true);
    redrawQueued = false;
    fileFailing = false;
    window->ShowNoActivate();
    AppendProgramFile(kLogFile, "");
    SetLogSink(&consoleSink);
}

void ConsoleLogShutdown() {
    // The window's settings are saved while the log is still open, so that a failed save
    // is logged.
    if (Form* form = ConsoleOutputForm()) form->SaveSettings();
    Form* closing = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(logLock);
        closing = window;
        window = nullptr;
    }
    delete closing;
}

Form* ConsoleOutputForm() { return window; }

void SetLogObserver(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::recursive_mutex> guard(logLock);
    observer = std::move(callback);
}
