// How a subsystem declares its console variables beside the code that owns them: sv_
// settings (a text the subsystem reads, set by commands and mostly kept in the system
// profile) and sc_ views (read-only, computed when read). A subsystem lists its settings
// once, as an X-macro of X(Id, name, default, profileKey, loadOrder, flags); its enum, its
// storage and its table all come from that list, and so does the program's Sv enum.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum VariableFlags : unsigned {
    kVariablePlain = 0,
    kSaved = 1,         // kept in the system profile
    kSecret = 2,        // never logged or shown (the value shows as the mask)
    kPerMasterUrl = 4,  // saved under "<key>_<MD5 of sv_masterurl>", one per master server
    kSavedWhenSet = 8,  // with kSaved: written only once it differs from its default or is in the profile
};

// An sc_ view: its value, given the command's first two arguments.
using VariableGetter = std::string (*)(const std::string& a1, const std::string& a2);

struct VariableSpec {
    std::string_view name;
    std::string* storage;       // an sv_ setting's value; null for an sc_ view
    VariableGetter get;         // an sc_ view's value; null for an sv_ setting
    const char* defaultValue;   // sv_: the value at start and after a reset
    const char* profileKey;     // saved settings: their key in the system profile
    int loadOrder;              // saved settings are loaded and saved in this order
    unsigned flags;
};

using VariableTable = std::span<const VariableSpec>;

// Pieces of a settings list, for X(...) in the list's macro.
#define TAVIK_SETTING_ID(id, name, defaultValue, profileKey, loadOrder, flags) id,
#define TAVIK_SETTING_NAME(id, name, defaultValue, profileKey, loadOrder, flags) name,
#define TAVIK_SETTING_DEFAULT(id, name, defaultValue, profileKey, loadOrder, flags) defaultValue,
// A saved setting's place among the saved entries, 0 for one that is not saved.
#define TAVIK_SETTING_SAVED_ORDER(id, name, defaultValue, profileKey, loadOrder, flags) \
    (((flags) & kSaved) ? (loadOrder) : 0),
// The table entry of setting id whose value is values[Enum::id].
#define TAVIK_SETTING_SPEC(Enum, values, id, name, defaultValue, profileKey, loadOrder, flags) \
    {name, &values[static_cast<size_t>(Enum::id)], nullptr, defaultValue, profileKey, loadOrder, flags},

// An sc_ view's table entry.
constexpr VariableSpec ReadOnlyVariable(std::string_view name, VariableGetter get) {
    return {name, nullptr, get, "", nullptr, 0, kVariablePlain};
}
