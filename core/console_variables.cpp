#include "core/console_variables.h"

#include <cstdio>
#include <memory>

#include "console/console_input.h"
#include "console/console_log.h"
#include "core/app.h"
#include "core/lists.h"
#include "core/profile_file.h"
#include "core/text.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "support/md5.h"

const char* const kDefaultMasterUrl = "http://localhost:8080/master";

namespace {

const char* const kProfilePath = "profile/System.txt";
const char* const kPassword = "sv_proxypassword";
const char* const kMaskedValue = "********";
constexpr int kHistoryKeys = 32;

struct Variable {
    const char* name;
    const char* defaultValue;
    std::string value;
};

// The sv_ names the command language knows, with their defaults.
Variable variables[] = {
    {"sv_masterurl", kDefaultMasterUrl, {}},
    {"sv_saypointer", "0", {}},
    {"sv_proxyhost", "", {}},
    {"sv_proxyport", "", {}},
    {"sv_proxyusername", "", {}},
    {"sv_proxypassword", "", {}},
    {"sv_texturename", "default", {}},
    {"sv_emotiontexturename", "default", {}},
    {"sv_scriptortexturename", "default", {}},
    {"sv_textureauthor", "", {}},
    {"sv_emotiontextureauthor", "", {}},
    {"sv_scriptortextureauthor", "", {}},
    {"sv_sstpserverport", "9801", {}},
    {"sv_sstpserverquiet", "1", {}},
    {"sv_sstpserveraddress", "127.0.0.1", {}},
    {"sv_sstpsender", "", {}},
    {"sv_autoreloadinterval", "600000", {}},
    {"sv_autosayinterval", "3600000", {}},
    {"sv_scriptorautohidetime", "8000", {}},
};

// Persisted variables and their profile keys, in the order they are loaded. The say
// pointer and the history have keys of their own.
struct Persisted {
    const char* name;
    const char* key;
};
const Persisted kLoadedFirst[] = {
    {"sv_texturename", "sv_texturename"},
    {"sv_scriptortexturename", "sv_scriptortexturename"},
    {"sv_emotiontexturename", "sv_emotiontexturename"},
    {"sv_scriptorautohidetime", "sv_scriptorclosetime"},
    {"sv_autosayinterval", "sv_autosayinterval"},
    {"sv_autoreloadinterval", "sv_autoreloadinterval"},
};
const Persisted kLoadedLast[] = {
    {"sv_proxyhost", "sv_proxyhost"},
    {"sv_proxyport", "sv_proxyport"},
    {"sv_proxyusername", "sv_proxyusername"},
    {"sv_proxypassword", "sv_proxypassword"},
    {"sv_sstpserverport", "sv_sstpserverport"},
    {"sv_sstpserverquiet", "sv_sstpserverquiet"},
    {"sv_sstpserveraddress", "sv_sstpserveraddress"},
    {"sv_sstpsender", "sv_sstpsender"},
};

bool defaultsSet = false;
std::unique_ptr<ProfileFile> systemProfile;
std::string lastLogin;
LastMasterLeadData lastMasterLead;

void EnsureDefaults() {
    if (defaultsSet) return;
    for (Variable& variable : variables) variable.value = variable.defaultValue;
    defaultsSet = true;
}

std::string SayPointerKey() { return "sv_saypointer_" + Md5Hex(CVar("sv_masterurl")); }

std::string LowByte(uint8_t value) { return std::to_string(value); }

Form* CharacterForm(int kind) { return formManager ? formManager->GetForm(kind, 0) : nullptr; }

// The value of an sc_ name, computed when asked.
std::string ReadOnlyValue(const std::string& name, const std::string& a1, const std::string& a2) {
    Form* console = ConsoleOutputForm();
    if (name == "sc_version") return std::to_string(programVersion);
    if (name == "sc_gui_consolebackcolor") return console ? std::to_string(console->BackColor()) : "0";
    if (name == "sc_gui_consolefontcolor") return console ? std::to_string(console->FontColor()) : "0";
    if (name == "sc_gui_consolealpha") return console ? LowByte(console->Alpha()) : "255";
    if (name == "sc_gui_scriptoralpha") {
        Form* form = CharacterForm(kScriptorKind);
        return form ? LowByte(form->Alpha()) : "255";
    }
    if (name == "sc_gui_texturealpha") {
        Form* form = CharacterForm(kTextureKind);
        return form ? LowByte(form->Alpha()) : "255";
    }
    if (name == "sc_lastmasterleaddata_id") return std::to_string(lastMasterLead.id);
    if (name == "sc_lastmasterleaddata_author") return lastMasterLead.author;
    if (name == "sc_lastmasterleaddata_script") return lastMasterLead.script;
    if (name == "sc_currenttexturealias") {
        if (!formManager) return "";
        return formManager->CurrentAlias(a1, Atoi(a2) == 0 ? 0 : 1);
    }
    return "";
}

void LogValue(const char* format, const std::string& name, const std::string& value) {
    const std::string& shown = name == kPassword ? std::string(kMaskedValue) : value;
    LogLine(" -> " + name + format + shown + "'");
}

}  // namespace

std::string* FindConsoleVariable(const std::string& name) {
    EnsureDefaults();
    for (Variable& variable : variables) {
        if (name == variable.name) return &variable.value;
    }
    return nullptr;
}

const std::string& CVar(const std::string& name) {
    static const std::string empty;
    std::string* value = FindConsoleVariable(name);
    return value ? *value : empty;
}

void SetCVar(const std::string& name, const std::string& value) {
    if (std::string* storage = FindConsoleVariable(name)) *storage = value;
}

int32_t CVarInt(const std::string& name) { return Atoi(CVar(name)); }

void ResetConsoleVariables() {
    defaultsSet = false;
    EnsureDefaults();
    lastLogin.clear();
    lastMasterLead = LastMasterLeadData();
}

void AccessConsoleVariable(const std::string& name, int tokenCount, const std::string& a1, const std::string& a2,
                           std::string* result) {
    if (name.compare(0, 3, "sc_") == 0) {
        std::string value = ReadOnlyValue(name, a1, a2);
        LogValue(" is '", name, value);
        if (result) *result = value;
        return;
    }
    std::string* storage = FindConsoleVariable(name);
    if (!storage) {
        LogLine(" -> " + name + " is unknown CVar.");
        return;
    }
    if (tokenCount == 1) {
        LogValue(" is '", name, *storage);
        if (result) *result = *storage;
        return;
    }
    *storage = a1;
    LogValue(" set '", name, *storage);
}

void LoadSystemProfile() {
    EnsureDefaults();
    systemProfile = std::make_unique<ProfileFile>(kProfilePath);
    systemProfile->SetPrivate(true);
    ProfileFile& profile = *systemProfile;
    profile.Get("sv_masterurl", *FindConsoleVariable("sv_masterurl"), kDefaultMasterUrl);
    profile.Get(SayPointerKey(), *FindConsoleVariable("sv_saypointer"), "0");
    for (const Persisted& item : kLoadedFirst) {
        profile.Get(item.key, *FindConsoleVariable(item.name), CVarDefault(item.name));
    }
    TextList& history = ConsoleHistory();
    for (int i = 0; i < kHistoryKeys; ++i) {
        std::string line;
        profile.Get("sv_consolehistory" + std::to_string(i), line, "");
        if (!line.empty()) history.PushBack(line);
    }
    for (const Persisted& item : kLoadedLast) profile.Get(item.key, *FindConsoleVariable(item.name), CVarDefault(item.name));
    profile.Get("sv_lastlogin", lastLogin, "");
}

void SaveSystemProfile() {
    if (systemProfile) systemProfile->Discard();
    systemProfile = std::make_unique<ProfileFile>(kProfilePath);
    systemProfile->SetPrivate(true);
    ProfileFile& profile = *systemProfile;
    profile.SetText(SayPointerKey(), CVar("sv_saypointer"));
    profile.SetText("sv_masterurl", CVar("sv_masterurl"));
    for (const Persisted& item : kLoadedFirst) profile.SetText(item.key, CVar(item.name));
    TextList& history = ConsoleHistory();
    for (int i = 0; i < history.Count(); ++i) profile.SetText("sv_consolehistory" + std::to_string(i), history.GetString(i));
    for (const Persisted& item : kLoadedLast) profile.SetText(item.key, CVar(item.name));
    std::string now;
    CurrentTimeText(now);
    profile.SetText("sv_lastlogin", now);
}

void DestroySystemProfile() { systemProfile.reset(); }

const std::string& LastLoginText() { return lastLogin; }

LastMasterLeadData& LastMasterLead() { return lastMasterLead; }

std::string CVarDefault(const std::string& name) {
    for (const Variable& variable : variables) {
        if (name == variable.name) return variable.defaultValue;
    }
    return "";
}
