// Remote scripts and automatic speech: the master-script list, saynext, reload, sayhttp,
// wget, and the deadlines of the automatic saynext and reload.
#pragma once

#include <cstdint>
#include <string>

class MasterQueue;

// When the automatic saynext and reload are due next (kNoDeadline: not armed), and the
// master-script queue (owned by the Program; null while it does not run).
extern uint32_t saynextDeadline;
extern uint32_t reloadDeadline;
extern MasterQueue* masterScriptQueue;

void ScheduleSayNext();
void ScheduleReload();
// Speaks the next entry of the master-script queue and advances sv_saypointer past it.
void SayNext();
// Replaces the queue by the entries the master-script server lists from sv_saypointer on.
void ReloadMaster(const std::string& url);
// Speaks the text at url at once (its first 1023 bytes, without line breaks and tabs).
void FetchAndSay(const std::string& url);
// Saves the body at url to file (nothing is written for an empty name).
void FetchToFile(const std::string& url, const std::string& file);

// One line of the master-script list: ID, author and script, separated by TAB.
struct MasterScriptEntry {
    int32_t id = 0;
    std::string author;
    std::string script;
};
MasterScriptEntry ParseMasterScriptEntry(const std::string& line);
