// Start at login: the entry written, read and removed where the system keeps it (the
// autostart folder of a config folder of the test's own on Linux, a registry key of the
// test's own on Windows), and what counts as switched off.
#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/services.h"
#include "platform/system.h"
#include "test_support.h"

namespace {

using namespace platform;

#ifdef _WIN32

// A key of the test's own under HKCU, removed when the service on it ends.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = "Software\\tavik-test\\autostart-" + std::to_string(GetCurrentProcessId());
        service_ = RegistryStartAtLogin(key_);
        inUse_.emplace(&ServiceTable::startAtLogin, service_.get());
    }
    void TearDown() override {
        inUse_.reset();
        service_.reset();
        HKEY handle;
        const LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &handle);
        if (opened == ERROR_SUCCESS) RegCloseKey(handle);
        EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND) << "the test's key is left behind";
    }
    // The value `tavik` under HKCU\<key>, its bytes as stored; "<none>" when missing.
    static std::string Value(const std::string& key) {
        char data[1024];
        DWORD size = sizeof data;
        if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), "tavik", RRF_RT_ANY, nullptr, data, &size) != ERROR_SUCCESS)
            return "<none>";
        return std::string(data, size);
    }
    static void SetBinary(const std::string& key, const std::string& bytes) {
        ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), "tavik", REG_BINARY, bytes.data(),
                                  static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    std::string key_;
    std::unique_ptr<StartAtLoginService> service_;
    std::optional<ServiceOverride<StartAtLoginService*>> inUse_;
};

TEST_F(AutostartTest, TheRunValueHoldsTheQuotedProgramPathAndTheStartupSettingsCanSwitchItOff) {
    EXPECT_EQ(StartAtLoginEntry(), "HKCU\\" + key_ + "\\tavik");
    EXPECT_FALSE(StartsAtLogin());
    std::string error;
    ASSERT_TRUE(SetStartAtLogin(true, &error)) << error;
    EXPECT_EQ(Value(key_), "\"" + ExecutablePath() + "\"" + std::string(1, '\0'));
    EXPECT_TRUE(StartsAtLogin());

    // Switched off in the startup settings (an odd first byte), on again (an even one).
    const std::string approved = key_ + "\\Approved";
    SetBinary(approved, std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_FALSE(StartsAtLogin());
    SetBinary(approved, std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_TRUE(StartsAtLogin());
    // Switching on takes back what the startup settings say.
    SetBinary(approved, std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12));
    ASSERT_TRUE(SetStartAtLogin(true, &error)) << error;
    EXPECT_TRUE(StartsAtLogin());
    EXPECT_EQ(Value(approved), "<none>");

    ASSERT_TRUE(SetStartAtLogin(false, &error)) << error;
    EXPECT_EQ(Value(key_), "<none>");
    EXPECT_FALSE(StartsAtLogin());
    EXPECT_TRUE(SetStartAtLogin(false, &error)) << "nothing to remove is no failure: " << error;
}

#else

// A config folder of the test's own.
class AutostartTest : public test_support::ProgramDirectoryTest {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
    }
    void TearDown() override {
        if (old_.empty()) unsetenv("XDG_CONFIG_HOME");
        else setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    }
    std::string old_;
};

TEST_F(AutostartTest, TheEntryIsWrittenReadAndRemovedAndAHiddenOneIsOff) {
    const std::string entry = dir_.File("config/autostart/tavik.desktop");
    EXPECT_EQ(StartAtLoginEntry(), entry);
    EXPECT_FALSE(StartsAtLogin());
    std::string error;
    ASSERT_TRUE(SetStartAtLogin(true, &error)) << error;
    EXPECT_EQ(test_support::ReadBytes(entry), AutostartEntryText(ExecutablePath()));
    EXPECT_TRUE(StartsAtLogin());
    // The folders it made, the config folder among them, are the user's alone.
    for (const char* folder : {"config", "config/autostart"}) {
        struct stat st {};
        ASSERT_EQ(stat(dir_.File(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }

    // Switched off by the desktop's settings, then on again: written afresh.
    test_support::WriteBytes(entry, AutostartEntryText(ExecutablePath()) + "Hidden=true\n");
    EXPECT_FALSE(StartsAtLogin());
    ASSERT_TRUE(SetStartAtLogin(true, &error)) << error;
    EXPECT_TRUE(StartsAtLogin());
    EXPECT_EQ(test_support::ReadBytes(entry), AutostartEntryText(ExecutablePath()));

    ASSERT_TRUE(SetStartAtLogin(false, &error)) << error;
    EXPECT_FALSE(FileExists(entry));
    EXPECT_FALSE(StartsAtLogin());
    EXPECT_TRUE(SetStartAtLogin(false, &error)) << "nothing to remove is no failure: " << error;
}

TEST(AutostartEntryTest, TheEntryStartsTheProgramWithItsPathQuotedAsDesktopEntriesQuote) {
    const struct {
        const char* executable;
        const char* exec;  // the Exec line as it stands in the file
    } cases[] = {
        {"/opt/tavik/tavik", "Exec=/opt/tavik/tavik"},
        {"/home/a b/tavik/tavik", "Exec=\"/home/a b/tavik/tavik\""},
        {"/home/100%/tavik", "Exec=/home/100%%/tavik"},
        {"/x/$HOME\"q/tavik", "Exec=\"/x/\\\\$HOME\\\\\"q/tavik\""},
        {"/x/back\\slash/tavik", "Exec=\"/x/back\\\\\\\\slash/tavik\""},
        {"/x/it's/tavik", "Exec=\"/x/it's/tavik\""},
    };
    for (const auto& c : cases) {
        const std::string text = AutostartEntryText(c.executable);
        EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
        EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << c.executable << "\n" << text;
        EXPECT_TRUE(AutostartEntryEnabled(text));
    }
}

TEST(AutostartEntryTest, TheDesktopsSettingsSwitchAnEntryOffInItsMainGroup) {
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nExec=tavik\nHidden=true\n", false},
        {"[Desktop Entry]\r\nHidden=true\r\nExec=tavik\r\n", false},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\n# Hidden=true\n", true},
        {"[Desktop Entry]\nHidden=True\n", true},  // values are case-sensitive: only "true" is true
        {"[Desktop Entry]\nExec=tavik\n[Desktop Action quit]\nHidden=true\n", true},
        {"[Desktop Entry]\nNoHidden=true\nHiddenX=true\n", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(AutostartEntryEnabled(c.text), c.enabled) << c.text;
}

#endif

}  // namespace
