// Program entry: runs tavik on the display backend the platform chooses.
#include "core/app.h"
#include "platform/display.h"

int main() { return RunTavik(platform::CreateDisplay()); }
