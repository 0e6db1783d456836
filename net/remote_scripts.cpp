/*
 * Fetches text over HTTP and turns it into speech, a file or the master queue. ReloadMaster fills
 * the queue starting at the say pointer, SayNext takes one entry from it and moves the pointer on,
 * and the next reload asks from there. The two Schedule functions set deadlines that are plain
 * globals, as is the queue pointer, with no lock around them.
 */
#include "net/remote_scripts.h"

#include "net/net_variables.h"
#include "base/lists.h"
#include "base/log.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/master_queue.h"
#include "net/net_host.h"
#include "net/sstp.h"
#include "support/clock.h"
#include "support/paths.h"
#include "support/textfile.h"

uint32_t saynextDeadline = kNoDeadline;
uint32_t reloadDeadline = kNoDeadline;
MasterQueue* masterScriptQueue = nullptr;

namespace {

constexpr size_t kSayHttpBytes = 1023;

// Fetches url with the current proxy settings and logs the outcome.
bool FetchLogged(const std::string& url, std::string& header, std::string& body) {
    if (!httpClient) return false;
    // Set before each fetch, so a changed proxy setting applies to the next request.
    httpClient->SetProxy(Setting(NetSetting::ProxyHost), SettingInt(NetSetting::ProxyPort),
                         Setting(NetSetting::ProxyUserName), Setting(NetSetting::ProxyPassword));
    if (!httpClient->Fetch(url, header, body)) {
        LogLine(" -> Failure");
        return false;
    }
    LogLine(" -> In -> " + httpClient->responseHeaders.GetString(0));
    return true;
}

void StopTicks() {
    if (NetHost* host = NetHostServices()) host->StopTicks();
}

void StartTicks() {
    if (NetHost* host = NetHostServices()) host->StartTicks();
}

// Text up to the first zero byte.
std::string UpToZero(const std::string& bytes, size_t limit = std::string::npos) {
    // Without a zero byte find gives npos, and the whole text is returned.
    std::string text = bytes.substr(0, limit);
    return text.substr(0, text.find('\0'));
}

}  // namespace

void ScheduleSayNext() {
    // The minimum is written back into the setting itself: "5000" becomes "60000" and is then what
    // the console variable holds.
    if (SettingInt(NetSetting::AutoSayInterval) < 60000) Setting(NetSetting::AutoSayInterval) = "60000";
    saynextDeadline = static_cast<uint32_t>(SettingInt(NetSetting::AutoSayInterval)) + TimeGetTime();
}

void ScheduleReload() {
    if (SettingInt(NetSetting::AutoReloadInterval) < 600000) Setting(NetSetting::AutoReloadInterval) = "600000";
    reloadDeadline = static_cast<uint32_t>(SettingInt(NetSetting::AutoReloadInterval)) + TimeGetTime();
}

MasterScriptEntry ParseMasterScriptEntry(const std::string& line) {
    TextList fields;
    // "12", "Ann" and "Hello" joined by tabs give id 12, author Ann and script Hello.
    SplitTokens(fields, line, '\t', true, 3);  // fields past the script are never used
    MasterScriptEntry entry;
    entry.id = Atoi(fields.GetString(0));
    entry.author = fields.GetString(1);
    entry.script = fields.GetString(2);
    return entry;
}

void SayNext() {
    std::string line;
    // Without a queue the line stays empty, and the script test below ends the call.
    if (masterScriptQueue) masterScriptQueue->PopFront(line);
    MasterScriptEntry entry = ParseMasterScriptEntry(line);
    LastMasterLeadData& lead = LastMasterLead();
    // Filled in before the script test and the speech, so a script being spoken sees its own entry
    // in the sc_lastmasterleaddata_* variables. The author is kept as received; "unknown" is only
    // for the log.
    lead.id = entry.id;
    lead.script = entry.script;
    lead.author = entry.author;
    const std::string author = entry.author.empty() ? "unknown" : entry.author;
    if (entry.script.empty()) {
        LogLine(" -> no Next.");
        return;
    }
    SayFromLeader(entry.script, author);
    // Widened before adding, because an id of 2147483647 would overflow int32_t. After entry 41
    // the pointer is "42", and the next reload asks for ?st=42.
    Setting(NetSetting::SayPointer) = std::to_string(static_cast<int64_t>(entry.id) + 1);
    if (NetHost* host = NetHostServices()) host->SaveSettingsNow();
}

void ReloadMaster(const std::string& url) {
    // Without an address the queue keeps its entries and only the deadline moves.
    if (url.empty()) {
        ScheduleReload();
        return;
    }
    // Cleared before the fetch, so a failed fetch leaves the queue empty.
    if (masterScriptQueue) masterScriptQueue->Clear();
    const std::string address = url + "?st=" + Setting(NetSetting::SayPointer);
    LogLine(" -> Getting Master Script Resource.");
    std::string header;
    std::string body;
    if (FetchLogged(address, header, body) && masterScriptQueue) {
        const size_t dropped = masterScriptQueue->Fill(std::move(body));
        if (dropped > 0) {
            LogLine(" -> The master list holds more than " + std::to_string(kMaxMasterEntries) + " scripts; the last " +
                    std::to_string(dropped) + " are not queued.");
        }
    }
    // Reached after success and failure alike, so a failed reload is tried again one interval
    // later.
    ScheduleReload();
}

void FetchAndSay(const std::string& url) {
    StopTicks();
    LogLine("Getting Script Resource.");
    std::string header;
    std::string body;
    if (FetchLogged(url, header, body)) {
        // The cut comes before the removal: a body of 2000 bytes without a zero byte, with 3 line
        // feeds in its first 1023, is spoken as 1020 bytes.
        std::string text = UpToZero(body, kSayHttpBytes);
        RemoveChar(text, '\n');
        RemoveChar(text, '\r');
        RemoveChar(text, '\t');
        if (NetHost* host = NetHostServices()) host->Say(text);
    }
    // Every path must get here, or the ticks would stay stopped; keep early returns out of the
    // code above.
    StartTicks();
}

void FetchToFile(const std::string& url, const std::string& file) {
    StopTicks();
    LogLine("Getting HTTP Resource.");
    std::string header;
    std::string body;
    // With an empty name the fetch still takes place and is logged. The body is written whole,
    // zero bytes included.
    if (FetchLogged(url, header, body) && !file.empty()) {
        // An ordinary file through a temporary beside it, so that a failed write keeps an old
        // file whole; a link leads to its file, a device or pipe is written as it is.
        const std::string path = CommandFilePath(file);
        if (!WriteThroughLinks(path, body)) LogLine(" -> Cannot write '" + path + "'; it is left as it was.");
    }
    StartTicks();
}
