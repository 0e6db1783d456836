#include "net/sstp.h"

SstpServer* sstpServer = nullptr;

// The SSTP service arrives with the network services; until then it stays idle.
SstpServer::SstpServer() = default;
SstpServer::~SstpServer() = default;
void SstpServer::Restart(int, bool) {}

bool SendSstp(const std::string&, int, const std::string&, const std::string&, const std::string&) { return false; }
