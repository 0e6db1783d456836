// PLACEHOLDER: replaced by the real TIPC server and command hand-off.
#include "ipc/command_handoff.h"
#include "ipc/tipc_server.h"
bool SubmitCommand(const std::string&, const std::string&, std::string& r) { r.clear(); return false; }
void RunPendingCommand() {}
void ShutdownCommandHandoff() {}
struct TipcServer::Impl {};
TipcServer::TipcServer() = default;
TipcServer::~TipcServer() = default;
