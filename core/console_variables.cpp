#include "core/console_variables.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "console/console_input.h"
#include "console/console_log.h"
#include "core/app.h"
#include "base/lists.h"
#include "base/profile_file.h"
#include "base/text.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "platform/autostart.h"
#include "support/md5.h"

namespace {
constexpr const char* kMasterUrlDefault = "http://localhost:8080/master";
}
const char* const kDefaultMasterUrl = kMasterUrlDefault;
const char* const kMaskedValue = "********";

namespace {

const char* const kProfilePath = "profile/System.txt";
constexpr int kHistoryKeys = 32;

// ---------------------------------------------------------------- the table

enum Flags : unsigned {
    kSaved = 1,          // kept in the system profile
    kSecret = 2,         // never logged or shown (the value shows as kMaskedValue)
    kReadOnly = 4,       // an sc_ value, computed by its getter
    kPerMasterUrl = 8,   // saved under "<key>_<MD5 of sv_masterurl>", one per master server
    kSavedWhenSet = 16,  // with kSaved: written only once it differs from its default or is in the profile
};

// Where the console history loads among the saved entries.
constexpr int kHistoryLoadOrder = 9;

using Getter = std::string (*)(const std::string& a1, const std::string& a2);

struct Definition {
    const char* name;
    const char* defaultValue;
    const char* profileKey;  // saved entries: their key in the profile
    int loadOrder;           // saved entries load (and save) in this order
    unsigned flags;
    Getter get;              // read-only entries
};

std::string LowByte(uint8_t value) { return std::to_string(value); }

Form* CharacterForm(int kind) { return formManager ? formManager->GetForm(kind, 0) : nullptr; }

std::string ConsoleValue(uint32_t (Form::*color)() const) {
    Form* console = ConsoleOutputForm();
    return console ? std::to_string((console->*color)()) : "0";
}

std::string FormAlpha(Form* form) { return form ? LowByte(form->Alpha()) : "255"; }

LastMasterLeadData lastMasterLead;

// Every console variable. The sv_ entries come first, in the order of Sv.
constexpr Definition kDefinitions[] = {
    {"sv_masterurl", kMasterUrlDefault, "sv_masterurl", 1, kSaved, nullptr},
    {"sv_saypointer", "0", "sv_saypointer", 2, kSaved | kPerMasterUrl, nullptr},
    {"sv_proxyhost", "", "sv_proxyhost", 10, kSaved, nullptr},
    {"sv_proxyport", "", "sv_proxyport", 11, kSaved, nullptr},
    {"sv_proxyusername", "", "sv_proxyusername", 12, kSaved, nullptr},
    {"sv_proxypassword", "", "sv_proxypassword", 13, kSaved | kSecret, nullptr},
    {"sv_texturename", "default", "sv_texturename", 3, kSaved, nullptr},
    {"sv_emotiontexturename", "default", "sv_emotiontexturename", 5, kSaved, nullptr},
    {"sv_scriptortexturename", "default", "sv_scriptortexturename", 4, kSaved, nullptr},
    {"sv_textureauthor", "", nullptr, 0, 0, nullptr},
    {"sv_emotiontextureauthor", "", nullptr, 0, 0, nullptr},
    {"sv_scriptortextureauthor", "", nullptr, 0, 0, nullptr},
    {"sv_sstpserverport", "9801", "sv_sstpserverport", 14, kSaved, nullptr},
    {"sv_sstpserverquiet", "1", "sv_sstpserverquiet", 15, kSaved, nullptr},
    {"sv_sstpserveraddress", "127.0.0.1", "sv_sstpserveraddress", 17, kSaved, nullptr},
    {"sv_sstpsender", "", "sv_sstpsender", 16, kSaved, nullptr},
    {"sv_autoreloadinterval", "600000", "sv_autoreloadinterval", 8, kSaved, nullptr},
    {"sv_autosayinterval", "3600000", "sv_autosayinterval", 7, kSaved, nullptr},
    {"sv_scriptorautohidetime", "8000", "sv_scriptorclosetime", 6, kSaved, nullptr},
    // Speaking aloud (speech/): on or off, each character's voice, words a minute.
    {"sv_speech", "0", "sv_speech", 18, kSaved | kSavedWhenSet, nullptr},
    {"sv_speechvoice0", "en+m3", "sv_speechvoice0", 19, kSaved | kSavedWhenSet, nullptr},
    {"sv_speechvoice1", "en+f3", "sv_speechvoice1", 20, kSaved | kSavedWhenSet, nullptr},
    {"sv_speechrate", "175", "sv_speechrate", 21, kSaved | kSavedWhenSet, nullptr},

    {"sc_version", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return std::to_string(programVersion);
     }},
    {"sc_gui_consolebackcolor", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return ConsoleValue(&Form::BackColor);
     }},
    {"sc_gui_consolefontcolor", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return ConsoleValue(&Form::FontColor);
     }},
    {"sc_gui_consolealpha", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return FormAlpha(ConsoleOutputForm());
     }},
    {"sc_gui_scriptoralpha", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return FormAlpha(CharacterForm(kScriptorKind));
     }},
    {"sc_gui_texturealpha", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return FormAlpha(CharacterForm(kTextureKind));
     }},
    {"sc_lastmasterleaddata_id", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return std::to_string(lastMasterLead.id);
     }},
    {"sc_lastmasterleaddata_author", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return lastMasterLead.author;
     }},
    {"sc_lastmasterleaddata_script", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return lastMasterLead.script;
     }},
    // 1 while the desktop starts tavik at login.
    {"sc_startatlogin", "", nullptr, 0, kReadOnly, [](const std::string&, const std::string&) {
         return std::string(platform::StartsAtLogin() ? "1" : "0");
     }},
    // sc_currenttexturealias KIND CHARACTER: the alias the form shows.
    {"sc_currenttexturealias", "", nullptr, 0, kReadOnly, [](const std::string& kind, const std::string& character) {
         return formManager ? formManager->CurrentAlias(kind, Atoi(character) == 0 ? 0 : 1) : std::string();
     }},
};

constexpr size_t kSettingCount = static_cast<size_t>(Sv::SpeechRate) + 1;
static_assert(std::string_view(kDefinitions[static_cast<size_t>(Sv::ScriptorAutoHideTime)].name) ==
                  "sv_scriptorautohidetime" &&
              std::string_view(kDefinitions[static_cast<size_t>(Sv::SpeechRate)].name) == "sv_speechrate" &&
              std::string_view(kDefinitions[kSettingCount].name).substr(0, 3) == "sc_");

// ---------------------------------------------------------------- the values

std::array<std::string, kSettingCount> values;
bool defaultsSet = false;
std::unique_ptr<ProfileFile> systemProfile;
std::string lastLogin;

void EnsureDefaults() {
    if (defaultsSet) return;
    for (size_t i = 0; i < kSettingCount; ++i) values[i] = kDefinitions[i].defaultValue;
    defaultsSet = true;
}

const Definition* Find(const std::string& name) {
    for (const Definition& definition : kDefinitions) {
        if (name == definition.name) return &definition;
    }
    return nullptr;
}

std::string& ValueOf(const Definition& definition) {
    EnsureDefaults();
    return values[static_cast<size_t>(&definition - kDefinitions)];
}

// The saved settings in their load order.
std::vector<const Definition*> SavedInLoadOrder() {
    std::vector<const Definition*> saved;
    for (const Definition& definition : kDefinitions) {
        if (definition.flags & kSaved) saved.push_back(&definition);
    }
    std::sort(saved.begin(), saved.end(),
              [](const Definition* a, const Definition* b) { return a->loadOrder < b->loadOrder; });
    return saved;
}

// Calls entry for each saved setting in load order and history once at its place.
template <typename Entry, typename History>
void ForEachSaved(Entry entry, History history) {
    bool historyDone = false;
    for (const Definition* definition : SavedInLoadOrder()) {
        if (!historyDone && definition->loadOrder > kHistoryLoadOrder) {
            history();
            historyDone = true;
        }
        entry(*definition);
    }
    if (!historyDone) history();
}

std::string ProfileKey(const Definition& definition) {
    if (definition.flags & kPerMasterUrl) return std::string(definition.profileKey) + "_" + Md5Hex(CVar(Sv::MasterUrl));
    return definition.profileKey;
}

void LogValue(const char* format, const Definition* definition, const std::string& name, const std::string& value) {
    const bool secret = definition && (definition->flags & kSecret);
    LogLine(" -> " + name + format + (secret ? std::string(kMaskedValue) : value) + "'");
}

}  // namespace

std::string* FindConsoleVariable(const std::string& name) {
    const Definition* definition = Find(name);
    if (!definition || (definition->flags & kReadOnly)) return nullptr;
    return &ValueOf(*definition);
}

bool ReadConsoleVariable(const std::string& name, std::string* value) {
    const Definition* definition = Find(name);
    if (!definition || (definition->flags & kSecret)) return false;
    *value = (definition->flags & kReadOnly) ? (definition->get ? definition->get("", "") : std::string())
                                             : ValueOf(*definition);
    return true;
}

bool IsSecretVariable(const std::string& name) {
    const Definition* definition = Find(name);
    return definition && (definition->flags & kSecret);
}

const std::string& CVar(Sv variable) { return ValueOf(kDefinitions[static_cast<size_t>(variable)]); }

void SetCVar(Sv variable, const std::string& value) { ValueOf(kDefinitions[static_cast<size_t>(variable)]) = value; }

int32_t CVarInt(Sv variable) { return Atoi(CVar(variable)); }

void ResetConsoleVariables() {
    defaultsSet = false;
    EnsureDefaults();
    lastLogin.clear();
    lastMasterLead = LastMasterLeadData();
}

void AccessConsoleVariable(const std::string& name, int tokenCount, const std::string& a1, const std::string& a2,
                           std::string* result) {
    const Definition* definition = Find(name);
    if (name.compare(0, 3, "sc_") == 0) {
        // Every sc_ name answers; one the table does not know is empty.
        std::string value = definition && definition->get ? definition->get(a1, a2) : std::string();
        LogValue(" is '", definition, name, value);
        if (result) *result = value;
        return;
    }
    if (!definition || (definition->flags & kReadOnly)) {
        LogLine(" -> " + name + " is unknown CVar.");
        return;
    }
    std::string& storage = ValueOf(*definition);
    if (tokenCount == 1) {
        LogValue(" is '", definition, name, storage);
        // A secret is answered masked, as the console shows it.
        if (result) *result = (definition->flags & kSecret) ? std::string(kMaskedValue) : storage;
        return;
    }
    storage = a1;
    LogValue(" set '", definition, name, storage);
}

void LoadSystemProfile() {
    EnsureDefaults();
    systemProfile = std::make_unique<ProfileFile>(kProfilePath);
    systemProfile->SetPrivate(true);
    ProfileFile& profile = *systemProfile;
    ForEachSaved(
        [&](const Definition& definition) {
            profile.Get(ProfileKey(definition), ValueOf(definition), definition.defaultValue);
        },
        [&] {
            TextList& history = ConsoleHistory();
            for (int i = 0; i < kHistoryKeys; ++i) {
                std::string line;
                profile.Get("sv_consolehistory" + std::to_string(i), line, "");
                if (!line.empty()) history.PushBack(line);
            }
        });
    profile.Get("sv_lastlogin", lastLogin, "");
}

void SaveSystemProfile() {
    if (systemProfile) systemProfile->Discard();
    systemProfile = std::make_unique<ProfileFile>(kProfilePath);
    systemProfile->SetPrivate(true);
    ProfileFile& profile = *systemProfile;
    ForEachSaved(
        [&](const Definition& definition) {
            const std::string key = ProfileKey(definition);
            if (definition.flags & kSavedWhenSet) {
                // A line break never reads back from a profile: it tells a missing key.
                std::string held;
                profile.Get(key, held, "\n");
                if (held == "\n" && ValueOf(definition) == definition.defaultValue) return;
            }
            profile.SetText(key, ValueOf(definition));
        },
        [&] {
            // An entry too long for a profile line is cut to fit, so that its key never
            // keeps an older entry.
            TextList& history = ConsoleHistory();
            for (int i = 0; i < history.Count(); ++i) {
                const std::string key = "sv_consolehistory" + std::to_string(i);
                profile.SetText(key, profile.StorablePrefix(key, history.GetString(i)));
            }
        });
    std::string now;
    CurrentTimeText(now);
    profile.SetText("sv_lastlogin", now);
    // The file is written when the profile is released, the last thing before the log
    // closes: a file that will be left alone says so now, with the other shutdown lines.
    if (profile.WriteProtected()) profile.Save();
}

void SaveSystemProfileNow() {
    SaveSystemProfile();
    systemProfile->Save();
}

void DestroySystemProfile() { systemProfile.reset(); }

const std::string& LastLoginText() { return lastLogin; }

LastMasterLeadData& LastMasterLead() { return lastMasterLead; }
