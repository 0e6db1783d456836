// Command files: every non-empty line runs as a command, with echo.
#include "core/command_file.h"

#include <cstdio>

#include "base/log.h"
#include "base/text.h"
#include "core/interpreter.h"
#include "support/paths.h"
#include "support/textfile.h"

namespace {
// Command files running on this thread (call inside a command file nests), and how many
// have run since the outermost of them began.
thread_local int runningFiles = 0;
thread_local int filesRun = 0;
}  // namespace

void RunCommandFile(const std::string& path) {
    if (runningFiles == 0) filesRun = 0;
    if (runningFiles >= kMaxCallDepth || filesRun >= kMaxCalledFiles) {
        char text[80];
        if (runningFiles >= kMaxCallDepth) {
            std::snprintf(text, sizeof text, "' not run: calls nested deeper than %d.", kMaxCallDepth);
        } else {
            std::snprintf(text, sizeof text, "' not run: one command file called %d files already.", kMaxCalledFiles);
        }
        LogLine(" -> Command file '" + path + text);
        return;
    }
    TextFileReader reader(path);
    if (!reader.IsOpen()) {
        if (FileExists(path)) LogLine(" -> Command file '" + path + "' not run: it is no readable regular file.");
        return;
    }
    ++filesRun;
    struct Depth {
        Depth() { ++runningFiles; }
        ~Depth() { --runningFiles; }
    } depth;
    std::string line;
    while (ReadLinePiece(reader, line)) {
        if (!line.empty()) ExecuteCommand(line, nullptr, true);
    }
}
