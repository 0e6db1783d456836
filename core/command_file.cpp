// Command files: every non-empty line runs as a command, with echo.
#include <cstdio>

#include "console/console_log.h"
#include "core/interpreter.h"
#include "core/text.h"
#include "support/paths.h"
#include "support/textfile.h"

namespace {
// Command files running on this thread (call inside a command file nests).
thread_local int runningFiles = 0;
}  // namespace

void RunCommandFile(const std::string& path) {
    if (runningFiles >= kMaxCallDepth) {
        char text[64];
        std::snprintf(text, sizeof text, "' not run: calls nested deeper than %d.", kMaxCallDepth);
        LogLine(" -> Command file '" + path + text);
        return;
    }
    TextFileReader reader(path);
    if (!reader.IsOpen()) {
        if (FileExists(path)) LogLine(" -> Command file '" + path + "' not run: it is no readable regular file.");
        return;
    }
    struct Depth {
        Depth() { ++runningFiles; }
        ~Depth() { --runningFiles; }
    } depth;
    std::string line;
    while (ReadLinePiece(reader, line)) {
        if (!line.empty()) ExecuteCommand(line, nullptr, true);
    }
}
