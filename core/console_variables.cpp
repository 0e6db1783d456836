#include "core/console_variables.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "base/lists.h"
#include "base/profile_file.h"
#include "base/text.h"
#include "console/console_input.h"
#include "console/console_log.h"
#include "console/console_window_variables.h"
#include "core/core_variables.h"
#include "support/md5.h"

const char* const kMaskedValue = "********";

namespace {

const char* const kProfilePath = "profile/System.txt";
constexpr int kHistoryKeys = 32;

// Where the console history loads among the saved entries.
constexpr int kHistoryLoadOrder = 9;

using Definition = VariableSpec;

constexpr bool DistinctSettingNames() {
    for (size_t i = 0; i < kSvCount; ++i) {
        if (kSvNames[i].substr(0, 3) != "sv_") return false;
        for (size_t j = 0; j < i; ++j) {
            if (kSvNames[i] == kSvNames[j]) return false;
        }
    }
    return true;
}
static_assert(DistinctSettingNames(), "every setting has an sv_ name of its own");

// Saved settings load and save in one fixed order, the history at its own place among them.
constexpr bool DistinctLoadOrders() {
    constexpr int orders[] = {TAVIK_NET_SETTINGS(TAVIK_SETTING_SAVED_ORDER)
                                  TAVIK_DISPLAY_SETTINGS(TAVIK_SETTING_SAVED_ORDER)
                                      TAVIK_SPEECH_SETTINGS(TAVIK_SETTING_SAVED_ORDER)};
    for (size_t i = 0; i < std::size(orders); ++i) {
        if (orders[i] == 0) continue;
        if (orders[i] < 0 || orders[i] == kHistoryLoadOrder) return false;
        for (size_t j = 0; j < i; ++j) {
            if (orders[i] == orders[j]) return false;
        }
    }
    return true;
}
static_assert(DistinctLoadOrders(), "every saved setting has a load order of its own");

// The storage of each Sv, by the same name in its subsystem's enum.
std::string& Storage(Sv variable) {
    switch (variable) {
#define NET_CASE(id, ...) \
    case Sv::id:          \
        return Setting(NetSetting::id);
#define DISPLAY_CASE(id, ...) \
    case Sv::id:              \
        return Setting(DisplaySetting::id);
#define SPEECH_CASE(id, ...) \
    case Sv::id:             \
        return Setting(SpeechSetting::id);
        TAVIK_NET_SETTINGS(NET_CASE)
        TAVIK_DISPLAY_SETTINGS(DISPLAY_CASE)
        TAVIK_SPEECH_SETTINGS(SPEECH_CASE)
#undef NET_CASE
#undef DISPLAY_CASE
#undef SPEECH_CASE
    }
    return Setting(NetSetting::MasterUrl);  // not reached: every Sv has a case
}

// ---------------------------------------------------------------- the values

std::unique_ptr<ProfileFile> systemProfile;
std::string lastLogin;

const std::vector<VariableTable>& Tables() {
    static const std::vector<VariableTable> tables = DeclaredVariableTables();
    return tables;
}

const Definition* Find(const std::string& name) {
    for (const VariableTable& table : Tables()) {
        for (const Definition& definition : table) {
            if (name == definition.name) return &definition;
        }
    }
    return nullptr;
}

std::string& ValueOf(const Definition& definition) { return *definition.storage; }

// The saved settings in their load order.
std::vector<const Definition*> SavedInLoadOrder() {
    std::vector<const Definition*> saved;
    for (const VariableTable& table : Tables()) {
        for (const Definition& definition : table) {
            if (definition.flags & kSaved) saved.push_back(&definition);
        }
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

std::vector<VariableTable> DeclaredVariableTables() {
    return {NetVariableTable(), DisplayVariableTable(), ConsoleWindowVariableTable(), CoreVariableTable(),
            SpeechVariableTable()};
}

std::string* FindConsoleVariable(const std::string& name) {
    const Definition* definition = Find(name);
    return definition ? definition->storage : nullptr;
}

bool ReadConsoleVariable(const std::string& name, std::string* value) {
    const Definition* definition = Find(name);
    if (!definition || (definition->flags & kSecret)) return false;
    *value = definition->storage ? *definition->storage : definition->get("", "");
    return true;
}

bool IsSecretVariable(const std::string& name) {
    const Definition* definition = Find(name);
    return definition && (definition->flags & kSecret);
}

const std::string& CVar(Sv variable) { return Storage(variable); }

void SetCVar(Sv variable, const std::string& value) { Storage(variable) = value; }

int32_t CVarInt(Sv variable) { return Atoi(CVar(variable)); }

void ResetConsoleVariables() {
    for (const VariableTable& table : Tables()) {
        for (const Definition& definition : table) {
            if (definition.storage) *definition.storage = definition.defaultValue;
        }
    }
    lastLogin.clear();
    LastMasterLead() = LastMasterLeadData();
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
    if (!definition || !definition->storage) {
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
