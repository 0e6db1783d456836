// A private runtime folder for one test: XDG_RUNTIME_DIR points into a fresh temporary
// folder while the test runs, and is put back afterwards. Windows has no runtime folder:
// mailslot names belong to the whole session there, so tests that use the same names must
// not run at the same time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
class PrivateRuntimeFolder : public ::testing::Test {};
#else
class PrivateRuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        char pattern[] = "/tmp/tavik-ipc-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    // The folder XDG_RUNTIME_DIR names during the test.
    const std::string& Base() const { return base_; }

private:
    std::string base_;
    std::optional<std::string> saved_;
};
#endif
