#include "core/core_variables.h"

#include <string>

#include "core/program_state.h"
#include "platform/autostart.h"

namespace {

const VariableSpec kVariables[] = {
    ReadOnlyVariable("sc_version", [](const std::string&, const std::string&) { return std::to_string(programVersion); }),
    // 1 while the desktop starts tavik at login.
    ReadOnlyVariable("sc_startatlogin",
                     [](const std::string&, const std::string&) {
                         return std::string(platform::StartsAtLogin() ? "1" : "0");
                     }),
};

}  // namespace

VariableTable CoreVariableTable() { return kVariables; }
