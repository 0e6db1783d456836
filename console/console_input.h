// The console input window "Input": a 400 x 32 strip with a one-line edit control. Enter
// runs the line, Up and Down recall history with prefix search, Tab completes names,
// Ctrl+D runs "exit", and four hot keys show or hide the console and minimize or restore.
// Its window procedure also receives the timer ticks and power notifications.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class CommandRunner;
class Form;
class TextList;

// What the input window hands on: the ticks and power events its procedure receives, and
// whether the characters are minimized (which the minimize hot keys toggle).
class ConsoleInputHost {
public:
    virtual ~ConsoleInputHost() = default;
    virtual void Tick(intptr_t which) = 0;  // 0: 1000 ms, 1: 50 ms, 2: 20 ms
    virtual void PowerEvent(uintptr_t event) = 0;
    virtual bool Minimized() const = 0;
};

// Create and show; the lines typed run through commands. Both stay valid until shutdown.
void ConsoleInputStartup(CommandRunner& commands, ConsoleInputHost& host);
void ConsoleInputShutdown();  // SaveSettings, unregister hot keys, destroy
Form* ConsoleInputForm();     // null before start-up and after shutdown

// Redraws the window and gives the edit line the form's colours (after a colour change).
void RefreshConsoleInput();

void ShowConsole();
void HideConsole();

// The console history, newest first, at most 32 entries (filled by the system profile).
TextList& ConsoleHistory();
// What Tab completes, in its order: command names (with a blank where arguments follow)
// and variable names.
std::span<const char* const> ConsoleCompletions();
