// The program's log as every subsystem sees it: LogLine, callable from any thread. Where the
// lines go is the sink that start-up installs (the console); with none they go nowhere.
#pragma once

#include <string>

class LogSink {
public:
    virtual ~LogSink() = default;
    // One line as it was logged; any thread.
    virtual void Line(const std::string& text) = 0;
};

void LogLine(const std::string& text);

// Installs the sink (null: none). The sink must stay valid while any thread may log.
void SetLogSink(LogSink* sink);
