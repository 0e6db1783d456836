// Console variables: sv_ settings (mostly persisted in profile/System.txt) and sc_ read-only
// views of the program's state; the system profile with the say pointer and the history.
#pragma once

#include <cstdint>
#include <string>

class ProfileFile;

// Reads or sets the variable named by the command (token count includes the name).
void AccessConsoleVariable(const std::string& name, int tokenCount, const std::string& a1,
                           const std::string& a2, std::string* result);
// The storage of the sv_ variable of exactly that name, or null.
std::string* FindConsoleVariable(const std::string& name);
// True for the variables whose value is never shown or logged (the proxy password).
bool IsSecretVariable(const std::string& name);
// Shorthands for the program's own reads and writes.
const std::string& CVar(const std::string& name);
void SetCVar(const std::string& name, const std::string& value);
int32_t CVarInt(const std::string& name);
// The value a variable has when the system profile does not provide one.
std::string CVarDefault(const std::string& name);
// Back to the defaults (tests).
void ResetConsoleVariables();

void LoadSystemProfile();
void SaveSystemProfile();
// Writes and releases systemProfile (last step of shutdown).
void DestroySystemProfile();
// The last-login text read by LoadSystemProfile.
const std::string& LastLoginText();

// The default master-script address.
extern const char* const kDefaultMasterUrl;

// Read-only values owned by remote scripts (sc_lastmasterleaddata_*).
struct LastMasterLeadData {
    int32_t id = -1;
    std::string author;
    std::string script;
};
LastMasterLeadData& LastMasterLead();
