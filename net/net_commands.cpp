/*
 * Binds the console words of the network services to the functions that do the work. The handlers
 * only pick out arguments, counted from args[1], and read settings at the moment of the call;
 * fetching, speaking and serving happen in the functions they call.
 */
#include "net/net_commands.h"

#include "base/text.h"
#include "base/log.h"
#include "net/net_variables.h"
#include "net/remote_scripts.h"
#include "net/sstp.h"

namespace {

void Wget(const CommandArgs& args) {
    const std::string& url = args[1];
    const std::string& file = args[2];
    FetchToFile(url, file);
}

void SendSstp(const CommandArgs& args) {
    const std::string& host = args[1];
    const int port = Atoi(args[2]);
    const std::string& script = args[3];
    const std::string& echo = args[4];
    SstpClient client;
    if (!client.SendSstp(host, port, script, echo, Setting(NetSetting::SstpSender))) LogLine("Time out");
}

// Listens anew with the sv_sstpserver* settings as they are now.
void Restart(const CommandArgs&) {
    // Does nothing while no server object exists. A port setting of 0 stops a running server and
    // leaves it off, since the server's own Restart stops first and then returns early.
    if (sstpServer) {
        sstpServer->Restart(SettingInt(NetSetting::SstpServerPort), SettingInt(NetSetting::SstpServerQuiet) != 0,
                            Setting(NetSetting::SstpServerAddress));
    }
}

constexpr CommandSpec kCommands[] = {
    {"saynext", [](const CommandArgs&) { SayNext(); }, 0, ""},
    {"wget", Wget, 2, "URL FILE"},
    {"sayhttp", [](const CommandArgs& args) { FetchAndSay(args[1]); }, 1, "URL"},
    {"sendsstp", SendSstp, 4, "HOST PORT SCRIPT [ECHO]"},
    {"reload", [](const CommandArgs&) { ReloadMaster(Setting(NetSetting::MasterUrl)); }, 0, ""},
    {"restart", Restart, 0, ""},
};

}  // namespace

CommandTable NetCommandTable() { return kCommands; }
