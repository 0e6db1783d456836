// Console variables: sv_ settings (mostly persisted in profile/System.txt) and sc_ read-only
// views of the program's state, all described by one table; the system profile with the
// say pointer and the history.
#pragma once

#include <cstdint>
#include <string>

// The sv_ settings, in the order of the table (the names are the lower-case sv_ names).
enum class Sv {
    MasterUrl,
    SayPointer,
    ProxyHost,
    ProxyPort,
    ProxyUserName,
    ProxyPassword,
    TextureName,
    EmotionTextureName,
    ScriptorTextureName,
    TextureAuthor,
    EmotionTextureAuthor,
    ScriptorTextureAuthor,
    SstpServerPort,
    SstpServerQuiet,
    SstpServerAddress,
    SstpSender,
    AutoReloadInterval,
    AutoSayInterval,
    ScriptorAutoHideTime,
    Speech,
    SpeechVoice0,
    SpeechVoice1,
    SpeechRate,
};

// What a secret's value shows as wherever it would be logged or shown.
extern const char* const kMaskedValue;

// Reads or sets the variable named by the command (token count includes the name).
void AccessConsoleVariable(const std::string& name, int tokenCount, const std::string& a1,
                           const std::string& a2, std::string* result);
// The value of an sv_ or sc_ variable, read without logging; false for an unknown name or
// a secret.
bool ReadConsoleVariable(const std::string& name, std::string* value);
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
// SaveSystemProfile, then written to disk at once rather than at shutdown (saynext keeps the
// say pointer safe from a crash this way).
void SaveSystemProfileNow();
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
