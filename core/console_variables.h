// Console variables: sv_ settings (mostly persisted in profile/System.txt) and sc_ read-only
// views of the program's state, declared by the subsystems that own them (base/variables.h)
// and looked up here; the system profile with the say pointer and the history.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/variables.h"
#include "core/variable_access.h"
#include "display/display_variables.h"
#include "net/net_variables.h"
#include "speech/speech_variables.h"

// Every sv_ setting of the program, from the subsystems' lists: the names are the lower-case
// sv_ names. Each also has its subsystem's own name (NetSetting::MasterUrl), which the
// subsystem's code reads through Setting().
enum class Sv {
    TAVIK_NET_SETTINGS(TAVIK_SETTING_ID) TAVIK_DISPLAY_SETTINGS(TAVIK_SETTING_ID) TAVIK_SPEECH_SETTINGS(TAVIK_SETTING_ID)
};
inline constexpr std::string_view kSvNames[] = {TAVIK_NET_SETTINGS(TAVIK_SETTING_NAME)
                                                    TAVIK_DISPLAY_SETTINGS(TAVIK_SETTING_NAME)
                                                        TAVIK_SPEECH_SETTINGS(TAVIK_SETTING_NAME)};
inline constexpr size_t kSvCount = std::size(kSvNames);
constexpr std::string_view SvName(Sv variable) { return kSvNames[static_cast<size_t>(variable)]; }

// Every subsystem's table of variables, in the order names are looked up.
std::vector<VariableTable> DeclaredVariableTables();

// What a secret's value shows as wherever it would be logged or shown.
extern const char* const kMaskedValue;

// Reads or sets the variable named by the command (token count includes the name).
void AccessConsoleVariable(const std::string& name, int tokenCount, const std::string& a1,
                           const std::string& a2, std::string* result);
// The storage of the sv_ variable of exactly that name, or null.
std::string* FindConsoleVariable(const std::string& name);
// True for a variable whose value is never logged, shown or recalled (the proxy password).
bool IsSecretVariable(const std::string& name);
// The program's own reads and writes.
const std::string& CVar(Sv variable);
void SetCVar(Sv variable, const std::string& value);
int32_t CVarInt(Sv variable);
// Back to the defaults (start-up).
void ResetConsoleVariables();

void LoadSystemProfile();
void SaveSystemProfile();
// Writes and releases systemProfile (last step of shutdown).
void DestroySystemProfile();
// The last-login text read by LoadSystemProfile.
const std::string& LastLoginText();
