#include "core/program_state.h"

#include "platform/display.h"
#include "platform/socket.h"

int32_t programVersion = 8;
const char* const productName = "Tavik";
std::string userAgent;
bool paused = false;
bool minimized = false;

void RequestQuit() {
    // A fetch or an SSTP request that holds the main thread ends now, so that the loop can.
    platform::CancelConnections();
    if (platform::Display* display = platform::CurrentDisplay()) display->Quit(0);
}
