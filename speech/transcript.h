// The transcript of what the characters say: once a script has been shown in full, one line
// per character who said something in it, "Name: text" (code page 932, its lines joined by
// spaces), in the order they began to speak. The headless program writes it to standard
// output (platform::Display::TranscriptLine).
#pragma once

#include <functional>
#include <string>

#include "display/say_observer.h"

class Transcript : public SayObserver {
public:
    explicit Transcript(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

    void OnScriptStarted(int, const std::string&) override {}
    void OnScriptShown(int character, const std::string& script) override;
    void OnScriptStopped(int) override {}

private:
    const std::function<void(const std::string&)> write_;
};
