// The console variables of the network services: the master-script server and the say
// pointer, the proxy, the SSTP server and client, the automatic speech intervals, and the
// last entry spoken from the master list.
#pragma once

#include <cstdint>
#include <string>

#include "base/variables.h"

// The default master-script address.
inline constexpr const char* kDefaultMasterUrl = "http://localhost:8080/master";

#define TAVIK_NET_SETTINGS(X)                                                                          \
    X(MasterUrl, "sv_masterurl", kDefaultMasterUrl, "sv_masterurl", 1, kSaved)                       \
    X(SayPointer, "sv_saypointer", "0", "sv_saypointer", 2, kSaved | kPerMasterUrl)                  \
    X(ProxyHost, "sv_proxyhost", "", "sv_proxyhost", 10, kSaved)                                     \
    X(ProxyPort, "sv_proxyport", "", "sv_proxyport", 11, kSaved)                                     \
    X(ProxyUserName, "sv_proxyusername", "", "sv_proxyusername", 12, kSaved)                         \
    X(ProxyPassword, "sv_proxypassword", "", "sv_proxypassword", 13, kSaved | kSecret)               \
    X(SstpServerPort, "sv_sstpserverport", "9801", "sv_sstpserverport", 14, kSaved)                  \
    X(SstpServerQuiet, "sv_sstpserverquiet", "1", "sv_sstpserverquiet", 15, kSaved)                  \
    X(SstpServerAddress, "sv_sstpserveraddress", "127.0.0.1", "sv_sstpserveraddress", 17, kSaved)    \
    X(SstpSender, "sv_sstpsender", "", "sv_sstpsender", 16, kSaved)                                  \
    X(AutoReloadInterval, "sv_autoreloadinterval", "600000", "sv_autoreloadinterval", 8, kSaved)     \
    X(AutoSayInterval, "sv_autosayinterval", "3600000", "sv_autosayinterval", 7, kSaved)

enum class NetSetting { TAVIK_NET_SETTINGS(TAVIK_SETTING_ID) };

std::string& Setting(NetSetting id);
int32_t SettingInt(NetSetting id);  // atoi of the value

// The sv_ settings above, in their order, then the sc_lastmasterleaddata_* views.
VariableTable NetVariableTable();

// The entry of the master list spoken last (sc_lastmasterleaddata_*).
struct LastMasterLeadData {
    int32_t id = -1;
    std::string author;
    std::string script;
};
LastMasterLeadData& LastMasterLead();
