// Program entry: runs tavik on the display backend the platform chooses.
#include "core/program.h"
#include "platform/display.h"

int main() { return RunTavik(platform::CreateDisplay()); }
