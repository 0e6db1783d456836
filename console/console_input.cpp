/*
 * Turns keys, hot keys and window messages of the console's edit line into commands, history
 * recall and name completion. InputProc receives every message: keys go to KeyDown, hot keys to
 * HotKeyPressed, and ticks and power events to the host. History and Tab browsing share savedText,
 * the text typed before browsing began, which serves as the search prefix. ConsoleInputStartup
 * must run first, with a current display set, because the helpers use the form, runner and host
 * without checking them.
 */
#include "console/console_input.h"

#include <algorithm>
#include <memory>

#include "base/command_runner.h"
#include "base/lists.h"
#include "base/text.h"
#include "console/console_log.h"
#include "display/form.h"
#include "platform/display.h"

namespace {

constexpr int kMaxHistory = 32;
constexpr size_t kMaxLine = 1023;

// Tab's names, in the order it offers them: commands (a trailing blank where arguments
// follow), then variables.
const char* const kCompletions[] = {
    "alias ", "call ", "changetextureset ", "changeemotiontextureset ", "changescriptortextureset ", "exit",
    "hide", "home", "loadtexture ", "man ", "minimize", "pause", "quit", "reload", "registeranimation ",
    "registerguimenu ", "registerguioffset ", "registerhookhwnd ", "registertexturealias ", "restart", "restore",
    "resume", "say ", "sayhttp ", "saynext", "sendsstp ", "setguiattribute console ",
    "setguiattribute scriptor ", "setguiattribute texture ", "settexture ", "sl ", "system ", "timeleft",
    "unregisterguimenu", "sv_masterurl", "sv_proxyhost", "sv_proxyport", "sv_proxyusername", "sv_proxypassword",
    "sv_saypointer", "sv_scriptorautohidetime", "sv_sstpsender", "sv_sstpserverport", "sv_sstpserverquiet",
    "sv_texturename", "sv_textureauthor", "sv_autosayinterval", "sc_version", "sc_lastmasterleaddata_id",
    "sc_lastmasterleaddata_author", "sc_lastmasterleaddata_script", "sc_currenttexturealias",
};

// HotKeyPressed tells the actions apart by id: 0 and 1 toggle the console, 2 and 3 toggle
// minimizing. Keep the ids in step with it.
struct HotKey {
    int id;
    uint32_t modifiers;
    uint32_t key;
};
const HotKey kHotKeys[] = {
    {0, platform::kModAlt | platform::kModControl, platform::kVkSpace},
    {1, platform::kModControl | platform::kModShift, platform::kVkSpace},
    {2, platform::kModAlt | platform::kModControl, platform::kVkReturn},
    {3, platform::kModControl | platform::kModShift, platform::kVkReturn},
};

// Null outside start-up and shutdown; InputProc and the public functions test it before touching
// the window.
Form* input = nullptr;
CommandRunner* commandRunner = nullptr;
ConsoleInputHost* inputHost = nullptr;
TextList history;
std::unique_ptr<TextList> completions;
// Position in history, 0 being the newest; -1 means no recall is under way and the line holds the
// user's own text.
int32_t historyIndex = -1;
// Position in completions; -1 makes the next Tab take the current line as its prefix.
int32_t completionIndex = -1;
std::string savedText;

platform::Display& Screen() { return *platform::CurrentDisplay(); }

// An empty prefix matches everything, and a text shorter than the prefix does not match.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void SetLine(const std::string& text) { Screen().SetEditText(input->Window(), text); }

// The edit line's text as a command line: up to its first NUL, at most 1023 bytes.
std::string CurrentLine() {
    std::string text = Screen().EditText(input->Window());
    // Without a NUL, find gives npos, the largest size_t, so min passes over it: 2000 bytes
    // without a NUL are cut to 1023. Including text.size() means resize can only shorten.
    text.resize(std::min({text.size(), text.find('\0'), kMaxLine}));
    return text;
}

void Enter() {
    std::string line = CurrentLine();
    // A line that sets the proxy password (also through an alias) stays out of the history:
    // recalled it would show the password, and it would be stored a second time. Decided
    // before the line runs, with the aliases it was typed against.
    const bool secret = commandRunner->CarriesSecret(line);
    commandRunner->Run(line, nullptr, true);
    // The command may have shut the console down, in which case there is no edit line left to
    // clear.
    if (!input) return;
    SetLine("");
    historyIndex = -1;
    completionIndex = -1;
    savedText.clear();
    if (secret) return;
    history.InsertAt(0, line);
    if (history.Count() > kMaxHistory) history.RemoveAt(history.Count() - 1);
}

// The prefix is taken on the first Tab only, so further Tabs search for what was typed and not for
// the name just filled in. Typing "re" gives "reload", then "registeranimation ". Once the index
// has reached the end of the list, the typed text returns and the cycle starts again.
void Complete() {
    if (completionIndex == -1) savedText = CurrentLine();
    for (;;) {
        if (completionIndex >= completions->Count()) {
            SetLine(savedText);
            completionIndex = -1;
            return;
        }
        ++completionIndex;
        std::string entry = completions->GetString(completionIndex);
        if (StartsWith(entry, savedText)) {
            SetLine(entry);
            return;
        }
    }
}

// With nothing typed, each Up moves one entry back; otherwise it jumps to the next older entry
// starting with the typed text. With "say b", "hide", "say a" from newest to oldest and "say"
// typed, the index goes to 0, then 2, and stays there for want of a further match.
void Older() {
    if (historyIndex == -1) savedText = CurrentLine();
    if (savedText.empty()) {
        if (historyIndex < history.Count()) ++historyIndex;
    } else {
        for (int32_t i = historyIndex + 1; i < history.Count(); ++i) {
            if (StartsWith(history.GetString(i), savedText)) {
                historyIndex = i;
                break;
            }
        }
    }
    SetLine(historyIndex == -1 ? savedText : history.GetString(historyIndex));
}

// The reverse of Older, using the same prefix: from index 2 in that example it passes "hide" and
// stops at 0. At -1 the typed text comes back.
void Newer() {
    if (historyIndex == -1) savedText = CurrentLine();
    while (historyIndex >= 0) {
        --historyIndex;
        if (StartsWith(history.GetString(historyIndex), savedText)) break;
    }
    SetLine(historyIndex == -1 ? savedText : history.GetString(historyIndex));
}

// The edit control's keys: returns non-zero to let the control handle the key too.
intptr_t KeyDown(uint32_t key, intptr_t modifiers) {
    switch (key) {
    case platform::kVkReturn:
        Enter();
        return 1;
    case platform::kVkTab:
        Complete();
        return 0;
    case platform::kVkUp:
        Older();
        return 0;
    case platform::kVkDown:
        Newer();
        return 0;
    // Moving the caret does not end browsing, unlike the keys in the default case.
    case platform::kVkLeft:
    case platform::kVkRight:
    case platform::kVkHome:
    case platform::kVkEnd:
        return 1;
    default:
        if ((modifiers & platform::kKeyModControl) && key == 'D') commandRunner->Run("exit", nullptr, true);
        // The key may edit the line, so the next Up, Down or Tab must take a fresh prefix from it.
        historyIndex = -1;
        completionIndex = -1;
        return 1;
    }
}

void HotKeyPressed(uintptr_t id) {
    if (id <= 1) {
        // Tests the foreground window and not visibility, so a console that is open behind other
        // windows is brought forward instead of hidden.
        if (Screen().ForegroundWindow() == input->Window()) {
            HideConsole();
        } else {
            ShowConsole();
        }
    } else if (id <= 3) {
        commandRunner->Run(inputHost->Minimized() ? "restore" : "minimize", nullptr, false);
    }
}

intptr_t InputProc(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Messages can arrive while the Form constructor is still running or after shutdown has
    // cleared the pointer; they are dropped here.
    if (!input) return 0;
    switch (msg) {
    case platform::kWmKeyDown:
        return KeyDown(static_cast<uint32_t>(wParam), lParam);
    case platform::kWmDestroy:
        input->SaveSettings();
        break;
    case platform::kWmPaint:
        input->Repaint();
        return 0;
    // Closing the window is swallowed; the console goes away through HideConsole or shutdown.
    case platform::kWmClose:
        return 0;
    case platform::kWmLButtonDown:
        Screen().FocusEdit(input->Window());
        input->DragMessage(msg, lParam);
        break;
    case platform::kWmRButtonDown:
        Screen().FocusEdit(input->Window());
        break;
    case platform::kWmPowerBroadcast:
        inputHost->PowerEvent(wParam);
        break;
    case platform::kWmHotKey:
        HotKeyPressed(wParam);
        break;
    case platform::kWmUser:
        // lParam is the number of the timer that fired, as passed by StartTimers.
        inputHost->Tick(lParam);
        break;
    default:
        input->DragMessage(msg, lParam);
        break;
    }
    return 0;
}

}  // namespace

void ConsoleInputStartup(CommandRunner& commands, ConsoleInputHost& host) {
    // Set before the window exists, since its procedure uses both as soon as input is assigned.
    commandRunner = &commands;
    inputHost = &host;
    platform::Rect work = Screen().WorkArea();
    // Placed directly below the output window, which starts at top + 16 and is 400 high, hence top
    // + 416. The 400 width plus a 16 margin gives right - 416: a work area ending at 1920 puts it
    // at x = 1504.
    input = new Form("Input", InputProc, 400, 32, work.right - 416, work.top + 416, nullptr, false, true, true);
    completions = std::make_unique<TextList>();
    for (const char* text : kCompletions) completions->PushBack(text);
    history.Clear();
    historyIndex = -1;
    completionIndex = -1;
    savedText.clear();
    for (const HotKey& hotKey : kHotKeys) Screen().RegisterHotKey(input->Window(), hotKey.id, hotKey.modifiers, hotKey.key);
    RefreshConsoleInput();
    input->ShowNoActivate();
    input->Repaint();
}

void ConsoleInputShutdown() {
    if (!input) return;
    // Needs the window handle, so it comes before the form is deleted.
    for (const HotKey& hotKey : kHotKeys) Screen().UnregisterHotKey(input->Window(), hotKey.id);
    // Saved here because InputProc ignores the destroy message once input is null.
    input->SaveSettings();
    Form* closing = input;
    // Cleared before the delete, so that messages sent during destruction and callers of
    // ConsoleInputForm never reach a half-destroyed form.
    input = nullptr;
    delete closing;
    history.Clear();
    completions.reset();
}

Form* ConsoleInputForm() { return input; }

void RefreshConsoleInput() {
    if (!input) return;
    input->RedrawBackground();
    input->Repaint();
    Screen().SetEditColors(input->Window(), input->BackColor(), input->FontColor());
}

// Both windows appear without activation, then the input window alone takes the foreground and the
// keyboard focus, ready for typing.
void ShowConsole() {
    Form* output = ConsoleOutputForm();
    if (input) input->ShowNoActivate();
    if (output) output->ShowNoActivate();
    if (!input) return;
    Screen().SetForeground(input->Window());
    Screen().FocusEdit(input->Window());
}

void HideConsole() {
    Form* output = ConsoleOutputForm();
    if (input) input->Hide();
    if (output) output->Hide();
}

TextList& ConsoleHistory() { return history; }

std::span<const char* const> ConsoleCompletions() { return kCompletions; }
