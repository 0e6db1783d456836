/*
 * Stores the network settings as text and exposes them as console variables. One macro list yields
 * the enum, the defaults and the table rows, so an enum value is also its index in the array.
 */
#include "net/net_variables.h"

#include <string>

#include "base/text.h"

namespace {

std::string values[] = {TAVIK_NET_SETTINGS(TAVIK_SETTING_DEFAULT)};

LastMasterLeadData lastMasterLead;

#define NET_SPEC(...) TAVIK_SETTING_SPEC(NetSetting, values, __VA_ARGS__)
const VariableSpec kVariables[] = {
    TAVIK_NET_SETTINGS(NET_SPEC)
    ReadOnlyVariable("sc_lastmasterleaddata_id",
                     [](const std::string&, const std::string&) { return std::to_string(lastMasterLead.id); }),
    ReadOnlyVariable("sc_lastmasterleaddata_author",
                     [](const std::string&, const std::string&) { return lastMasterLead.author; }),
    ReadOnlyVariable("sc_lastmasterleaddata_script",
                     [](const std::string&, const std::string&) { return lastMasterLead.script; }),
};
#undef NET_SPEC

}  // namespace

// The reference is the live storage: assigning to it changes the setting at once, without any
// range check.
std::string& Setting(NetSetting id) { return values[static_cast<size_t>(id)]; }

int32_t SettingInt(NetSetting id) { return Atoi(Setting(id)); }

VariableTable NetVariableTable() { return kVariables; }

LastMasterLeadData& LastMasterLead() { return lastMasterLead; }
