#include "core/interpreter.h"

#include <cstdio>
#include <map>
#include <string_view>

#include "animation/animator.h"
#include "console/console_input.h"
#include "console/console_log.h"
#include "core/app.h"
#include "core/console_variables.h"
#include "base/lists.h"
#include "base/text.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "net/remote_scripts.h"
#include "net/sstp.h"
#include "platform/autostart.h"
#include "platform/system.h"
#include "speech/speech.h"
#include "support/clock.h"
#include "support/paths.h"

namespace {

constexpr int kMaxTokens = 10;

std::map<std::string, std::string> aliases;

// One split command line: token 0 is the command's name, args[1]..args[9] its arguments
// (empty when the line has fewer).
struct Args {
    std::string tokens[kMaxTokens];
    int count = 0;  // tokens, at most 10
    const std::string& Name() const { return tokens[0]; }
    const std::string& operator[](int i) const { return tokens[i]; }
};

Args Split(const std::string& line) {
    TextList tokens;
    Args args;
    int total = SplitTokens(tokens, line, ' ', true);
    args.count = total < kMaxTokens ? total : kMaxTokens;
    for (int i = 0; i < args.count; ++i) tokens.GetString(args.tokens[i], i);
    return args;
}

uint32_t ColorOf(const Args& args) {
    auto channel = [&](int i) { return static_cast<uint32_t>(Atoi(args[i])) & 0xFFu; };
    return channel(3) + 256u * channel(4) + 65536u * channel(5);
}

void ConsoleColor(bool back, uint32_t color) {
    for (Form* form : {ConsoleOutputForm(), ConsoleInputForm()}) {
        if (!form) continue;
        if (back) {
            form->SetBackColor(color);
        } else {
            form->SetFontColor(color);
        }
        if (form == ConsoleInputForm()) {
            RefreshConsoleInput();
        } else {
            form->Redraw();
        }
    }
}

void SetGuiAttribute(const Args& args) {
    const std::string& target = args[1];
    const std::string& attribute = args[2];
    if (target == "console" && attribute == "alpha") {
        for (Form* form : {ConsoleOutputForm(), ConsoleInputForm()}) {
            if (form) form->SetAlpha(Atoi(args[3]));
        }
    } else if (target == "console" && (attribute == "backcolor" || attribute == "fontcolor")) {
        ConsoleColor(attribute == "backcolor", ColorOf(args));
    } else if ((target == "scriptor" || target == "texture") && attribute == "alpha" && formManager) {
        formManager->SetAlpha(target == "scriptor" ? kScriptorKind : kTextureKind, Atoi(args[3]));
    }
}

// startatlogin [1|0]: writes or removes the entry that starts tavik at login; alone, switches it.
void StartAtLogin(const Args& args) {
    const std::string& how = args[1];
    if (!how.empty() && how != "0" && how != "1") {
        LogLine(" -> Start at login: '" + how + "' is neither 1 nor 0.");
        return;
    }
    const bool on = how.empty() ? !platform::StartsAtLogin() : how == "1";
    std::string error;
    if (platform::SetStartAtLogin(on, &error)) {
        LogLine(on ? " -> Start at login: on, '" + platform::StartAtLoginEntry() + "'." : " -> Start at login: off.");
    } else {
        LogLine(" -> Start at login cannot be changed: " + error + ".");
    }
}

// speech [1|0]: speaking aloud on or off; alone, switches it.
void SpeakAloud(const Args& args) {
    const std::string& how = args[1];
    if (!how.empty() && how != "0" && how != "1") {
        LogLine(" -> Speak aloud: '" + how + "' is neither 1 nor 0.");
        return;
    }
    const bool on = how.empty() ? CVar(Sv::Speech) != "1" : how == "1";
    SetCVar(Sv::Speech, on ? "1" : "0");
    if (speech) {
        if (on) {
            speech->Retry();
        } else {
            speech->Silence();
        }
    }
    LogLine(on ? " -> Speak aloud: on." : " -> Speak aloud: off.");
}

// Starts a program of the program directory with a2..a9 as its arguments, without a shell.
// A program outside the program directory is refused like a missing one.
void StartSystemProgram(const Args& args) {
    std::vector<std::string> argv;
    for (int i = 1; i < kMaxTokens; ++i) {
        if (!args[i].empty()) argv.push_back(args[i]);
    }
    if (argv.empty()) argv.emplace_back();
    int processId = 0;
    int threadId = 0;
    std::string path;
    if (ProgramDirectoryFile(args[1], path) && platform::StartProgram(path, argv, &processId, &threadId)) {
        LogLine(" -> Created Process, Process ID " + std::to_string(processId) + ", Thread ID " +
                std::to_string(threadId) + ".");
    } else {
        LogLine(" -> Command not found.");
    }
}

void TimeLeft(const Args& args) {
    if (!args[1].empty()) {
        LogLine(" -> This function is not available now.");
        return;
    }
    auto line = [](const char* name, uint32_t deadline) {
        int32_t d = static_cast<int32_t>(deadline - TimeGetTime());
        char text[128];
        std::snprintf(text, sizeof text, " -> %s is '%d:%d (%d)'", name, d / 60000, (d / 1000) % 60, d);
        LogLine(text);
    };
    line("sv_timeleft_saynext", saynextDeadline);
    line("sv_timeleft_reload", reloadDeadline);
}

void Minimize() {
    ExecuteCommand("say ''", nullptr, false);
    minimized = true;
    if (formManager) formManager->Minimize();
    ExecuteCommand("pause", nullptr, false);
}

void Restore() {
    minimized = false;
    if (formManager) formManager->Restore();
    ExecuteCommand("resume", nullptr, false);
}

void Say(const std::string& script) {
    if (formManager) formManager->Say(script);
}

using Handler = void (*)(const Args&);
struct Command {
    const char* name;
    Handler run;
};

// The command table, in the order names are compared.
const Command kCommands[] = {
    {"say", [](const Args& args) { Say(args[1]); }},
    {"break",
     [](const Args&) {
         Say("");
         LogLine(" -> Broken.");
     }},
    {"home", [](const Args&) { if (formManager) formManager->MoveHome(); }},
    {"setguiattribute", SetGuiAttribute},
    {"call", [](const Args& args) { RunCommandFile(FindPath(args[1])); }},
    {"system", StartSystemProgram},
    {"startatlogin", StartAtLogin},
    {"speech", SpeakAloud},
    {"registerhookhwnd",
     [](const Args& args) {
         const std::string& name = args[1];
         int character = Atoi(args[2]);
         if (character < 0 || character > 1) character = 0;
         const auto window = static_cast<platform::WindowHandle>(static_cast<uint32_t>(Atoi(args[3])));
         if (formManager) formManager->RegisterHookWindow(name, character, window);
     }},
    {"shellexecute", [](const Args& args) { platform::OpenDocument(args[1]); }},
    {"alias", [](const Args& args) { SetAlias(args[1], args[2]); }},
    {"registerguimenu",
     [](const Args& args) {
         const std::string& caption = args[1];
         const std::string& commands = args[2];
         const std::string& checkValue = args[3];
         if (formManager) formManager->AddGuiMenuItem(caption, commands, checkValue);
     }},
    {"unregisterguimenu", [](const Args&) { if (formManager) formManager->ClearGuiMenu(); }},
    {"registerguioffset",
     [](const Args& args) {
         const std::string& kindWord = args[1];
         const std::string& character = args[2];
         const int dx = Atoi(args[3]), dy = Atoi(args[4]);
         if (formManager) formManager->SetOffset(kindWord, character, dx, dy);
     }},
    {"unregisteranimation",
     [](const Args& args) {
         if (!animator) return;
         const std::string& pipeline = args[1];
         if (!pipeline.empty()) {
             animator->ClearPipeline(Atoi(pipeline));
         } else {
             animator->ClearAll();
         }
     }},
    {"registeranimation",
     [](const Args& args) {
         const int pipeline = Atoi(args[1]);
         const std::string& definitionFile = args[2];
         if (animator) animator->RegisterAnimation(pipeline, definitionFile);
     }},
    {"showform",
     [](const Args& args) {
         const int kind = Atoi(args[1]), character = Atoi(args[2]);
         if (formManager) formManager->ShowForm(kind, character);
     }},
    {"settexture",
     [](const Args& args) {
         const int kind = Atoi(args[1]), character = Atoi(args[2]);
         const std::string& alias = args[3];
         if (formManager) formManager->SetTextureByAlias(kind, character, alias);
     }},
    {"registertexturealias",
     [](const Args& args) {
         const int kind = Atoi(args[1]), character = Atoi(args[2]);
         const std::string& alias = args[3];
         const int textureId = Atoi(args[4]);
         if (formManager) formManager->SetAlias(kind, character, alias, textureId);
     }},
    {"loadtexture",
     [](const Args& args) {
         const int textureId = Atoi(args[1]);
         const std::string& file = args[2];
         if (formManager) formManager->Textures().LoadTexture(textureId, FindPath(file));
     }},
    {"saynext", [](const Args&) { SayNext(); }},
    {"wget",
     [](const Args& args) {
         const std::string& url = args[1];
         const std::string& file = args[2];
         FetchToFile(url, file);
     }},
    {"sayhttp", [](const Args& args) { FetchAndSay(args[1]); }},
    {"sendsstp",
     [](const Args& args) {
         const std::string& host = args[1];
         const int port = Atoi(args[2]);
         const std::string& script = args[3];
         const std::string& echo = args[4];
         SstpClient client;
         if (!client.SendSstp(host, port, script, echo, CVar(Sv::SstpSender))) LogLine("Time out");
     }},
    {"restore", [](const Args&) { Restore(); }},
    {"minimize", [](const Args&) { Minimize(); }},
    {"pause",
     [](const Args&) {
         paused = true;
         LogLine(" -> paused.");
     }},
    {"resume",
     [](const Args&) {
         paused = false;
         ScheduleSayNext();
         ScheduleReload();
         LogLine(" -> resumed.");
     }},
    {"hide",
     [](const Args&) {
         Form* output = ConsoleOutputForm();
         if (output && output->IsVisible()) {
             HideConsole();
         } else {
             ShowConsole();
         }
     }},
    {"quit", [](const Args&) { RequestQuit(); }},
    {"exit", [](const Args&) { RequestQuit(); }},
    {"sl", [](const Args&) { LogLine(" -> |\x83\xD6\x81\x4B\x81\x6A"); }},
    {"reload", [](const Args&) { ReloadMaster(CVar(Sv::MasterUrl)); }},
    {"restart",
     [](const Args&) {
         if (sstpServer) {
             sstpServer->Restart(CVarInt(Sv::SstpServerPort), CVarInt(Sv::SstpServerQuiet) != 0,
                                 CVar(Sv::SstpServerAddress));
         }
     }},
    {"timeleft", TimeLeft},
    // changetextureset SET [EMOTIONSET [SCRIPTORSET]]; the others take one kind's SET.
    {"changetextureset", [](const Args& args) { ChangeTextureSets(kTextureKind, args[1], args[2], args[3]); }},
    {"changescriptortextureset", [](const Args& args) { ChangeTextureSets(kScriptorKind, args[1]); }},
    {"changeemotiontextureset", [](const Args& args) { ChangeTextureSets(kEmotionKind, args[1]); }},
};

const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// The line that an alias expands to: its replacement followed by the arguments.
std::string ExpandAlias(const std::string& replacement, const Args& args) {
    std::string expanded = replacement;
    for (int i = 1; i < args.count; ++i) expanded += " " + args[i];
    return expanded;
}

// The tokens of the line that runs in the end, aliases expanded as ExecuteCommand does.
Args Expand(const std::string& line) {
    Args args = Split(line);
    for (int expansions = 0; expansions < kMaxAliasExpansions && !FindCommand(args.Name()); ++expansions) {
        std::string replacement = LookupCommandAlias(args.Name());
        if (replacement.empty()) break;
        args = Split(ExpandAlias(replacement, args));
    }
    return args;
}

// True when a line, once expanded, gives a secret variable a value, or defines an alias or
// menu entry whose command would. `depth` bounds definitions nested in definitions.
bool CarriesSecret(const Args& args, int depth) {
    if (IsSecretVariable(args.Name())) return args.count > 1;
    if (depth == 0) return false;
    if (args.Name() == "alias") return CarriesSecret(Expand(args[2]), depth - 1);
    if (args.Name() == "registerguimenu") {
        TextList commands;
        SplitTokens(commands, args[2], ';', true);
        for (int32_t i = 0; i < commands.Count(); ++i) {
            std::string command = commands.GetString(i);
            TrimSpaces(command);  // as the menu runs it
            if (CarriesSecret(Expand(command), depth - 1)) return true;
        }
    }
    return false;
}

constexpr int kNestedDefinitions = 4;

std::string EndAtNul(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::string MaskedCommandLine(const std::string& text) {
    const std::string line = EndAtNul(text);
    Args typed = Split(line);
    Args expanded = Expand(line);
    if (IsSecretVariable(expanded.Name())) return typed.Name() + " " + kMaskedValue;
    if (CarriesSecret(expanded, kNestedDefinitions)) {
        // A definition: the name it defines stays readable.
        return typed.Name() + (typed.count > 1 ? " " + typed[1] : std::string()) + " " + kMaskedValue;
    }
    return line;
}

bool CommandLineCarriesSecret(const std::string& line) {
    return CarriesSecret(Expand(EndAtNul(line)), kNestedDefinitions);
}

void SetAlias(const std::string& name, const std::string& replacement) {
    static bool toldFull = false;
    if (replacement.empty()) {
        aliases.erase(name);
    } else if (aliases.size() < kMaxCommandAliases || aliases.count(name) != 0) {
        aliases[name] = replacement;
    } else {
        if (!toldFull)
            LogLine(" -> Alias '" + name + "' not defined: there are " + std::to_string(kMaxCommandAliases) +
                    " aliases already.");
        toldFull = true;
        return;
    }
    if (aliases.size() < kMaxCommandAliases) toldFull = false;
}

std::string LookupCommandAlias(const std::string& name) {
    auto found = aliases.find(name);
    return found == aliases.end() ? std::string() : found->second;
}

void ClearCommandAliases() { aliases.clear(); }

void ExecuteCommand(const std::string& text, std::string* result, bool echo) {
    NoteActivity();
    if (result) *result = "0";
    const std::string line = EndAtNul(text);  // a command line ends at its first NUL
    if (echo) LogLine(MaskedCommandLine(line));
    Args args = Split(line);
    for (int expansions = 0;; ++expansions) {
        if (const Command* command = FindCommand(args.Name())) {
            command->run(args);
            break;
        }
        std::string replacement = LookupCommandAlias(args.Name());
        if (replacement.empty()) break;
        if (expansions == kMaxAliasExpansions) {
            LogLine(" -> Alias '" + args.Name() + "' expanded " + std::to_string(kMaxAliasExpansions) +
                    " times; the line is dropped.");
            return;
        }
        std::string expanded = ExpandAlias(replacement, args);
        LogLine(MaskedCommandLine(expanded));
        args = Split(expanded);
    }
    const std::string& name = args.Name();
    if (name.compare(0, 3, "sc_") == 0 || name.compare(0, 3, "sv_") == 0) {
        AccessConsoleVariable(name, args.count, args[1], args[2], result);
    }
}
