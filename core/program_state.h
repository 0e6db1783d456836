// Program-wide state: the version and product name, the pause and minimize switches, and
// the request that ends the program.
#pragma once

#include <cstdint>
#include <string>

extern int32_t programVersion;
extern const char* const productName;
extern std::string userAgent;
extern bool paused;     // automatic saynext and reload held (pause, resume)
extern bool minimized;  // the characters hidden by minimize

// Ends the message loop (quit, exit, signals), and at once every wait on a network peer
// (platform::CancelConnections), also one that holds the main thread. Any thread.
void RequestQuit();
