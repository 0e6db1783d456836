// Command files: every non-empty line runs as a command, with echo.
#include <cstdio>

#include "console/console_log.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/text.h"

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
    TextList lines;
    ReadLines(lines, path);
    struct Depth {
        Depth() { ++runningFiles; }
        ~Depth() { --runningFiles; }
    } depth;
    std::string line;
    for (int32_t i = 0; i < lines.Count(); ++i) {
        lines.GetString(line, i);
        if (!line.empty()) ExecuteCommand(line, nullptr, true);
    }
}
