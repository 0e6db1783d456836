/*
 * Passes log lines to a replaceable sink; a single atomic load serves both the test and the call,
 * so a concurrent change cannot null the pointer in between.
 */
#include "base/log.h"

#include <atomic>

namespace {

std::atomic<LogSink*> sink{nullptr};

}  // namespace

void LogLine(const std::string& text) {
    if (LogSink* current = sink.load()) current->Line(text);
}

void SetLogSink(LogSink* next) { sink.store(next); }
