// A program without windows for tests of the command language and the console: the
// program's own start-up on the test display in a fresh temporary program directory,
// without the lock, signals, settings files, ticks and servers, and every logged line
// captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "animation/animator.h"
#include "console/console_input.h"
#include "console/console_log.h"
#include "core/program_state.h"
#include "core/ticks.h"
#include "net/remote_scripts.h"
#include "core/program.h"
#include "core/console_variables.h"
#include "core/interpreter.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "platform/display.h"
#include "platform/timer.h"
#include "support/paths.h"
#include "test_display.h"
#include "test_support.h"
#include "tests/contained_program.h"

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("tavik-unit-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        Program::Options options = ContainedProgramOptions(dir_.string() + platform::PathSeparator());
        options.logObserver = [this](const std::string& line) { log_.push_back(line); };
        program_ = std::make_unique<Program>(std::make_unique<test_display::Display>(), std::move(options));
        ASSERT_TRUE(program_->Start());
        display_ = &program_->Display();
        timers_ = &program_->Timers();
        log_.clear();
    }

    void TearDown() override {
        program_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Runs a line as the console does and returns what it logged after its echo.
    std::vector<std::string> Run(const std::string& line, std::string* result = nullptr) {
        log_.clear();
        ExecuteCommand(line, result, true);
        std::vector<std::string> out(log_.begin() + (log_.empty() ? 0 : 1), log_.end());
        return out;
    }

    // As the program writes it: the program directory, then the relative path as given.
    std::string Path(const std::string& relative) const {
        return dir_.string() + test_support::Native("/" + relative);
    }

    std::filesystem::path dir_;
    std::unique_ptr<Program> program_;
    platform::Display* display_ = nullptr;
    platform::TimerService* timers_ = nullptr;
    std::vector<std::string> log_;
};
