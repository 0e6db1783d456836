// A program without windows for tests of the command language and the console: a fresh
// temporary program directory, the null display, the console windows, the forms manager,
// and every logged line captured.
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
#include "core/console_variables.h"
#include "core/interpreter.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "platform/display.h"
#include "platform/timer.h"
#include "support/paths.h"

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("tavik-unit-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        OverrideProgramDirectory(dir_.string() + "/");
        ResetConsoleVariables();
        ClearCommandAliases();
        display_ = platform::CreateNullDisplay(false);
        platform::SetCurrentDisplay(display_.get());
        timers_ = platform::CreateTimerService();
        SetFormTimerService(timers_.get());
        ConsoleLogStartup();
        SetLogObserver([this](const std::string& line) { log_.push_back(line); });
        ConsoleInputStartup();
        animator = new Animator;
        formManager = new FormManager;
        log_.clear();
    }

    void TearDown() override {
        delete formManager;
        formManager = nullptr;
        delete animator;
        animator = nullptr;
        ConsoleInputShutdown();
        SetLogObserver(nullptr);
        ConsoleLogShutdown();
        DestroySystemProfile();
        timers_->Shutdown();
        SetFormTimerService(nullptr);
        platform::SetCurrentDisplay(nullptr);
        display_.reset();
        OverrideProgramDirectory("");
        std::filesystem::remove_all(dir_);
    }

    // Runs a line as the console does and returns what it logged after its echo.
    std::vector<std::string> Run(const std::string& line, std::string* result = nullptr) {
        log_.clear();
        ExecuteCommand(line, result, true);
        std::vector<std::string> out(log_.begin() + (log_.empty() ? 0 : 1), log_.end());
        return out;
    }

    std::string Path(const std::string& relative) const { return (dir_ / relative).string(); }

    std::filesystem::path dir_;
    std::unique_ptr<platform::Display> display_;
    std::unique_ptr<platform::TimerService> timers_;
    std::vector<std::string> log_;
};
