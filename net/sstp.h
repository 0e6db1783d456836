// The SSTP server (idle until restart) and the SSTP client of sendsstp.
#pragma once

#include <string>

class SstpServer {
public:
    SstpServer();
    ~SstpServer();
    // Stops listening if it was, then listens on port (0: stays off).
    void Restart(int port, bool quiet);
};

extern SstpServer* sstpServer;

// Sends a script to an SSTP server; false when the exchange failed.
bool SendSstp(const std::string& host, int port, const std::string& script, const std::string& echo,
              const std::string& sender);
