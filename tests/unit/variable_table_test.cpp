// The variables the subsystems declare, as the command language and the system profile see
// them: every declared name reads and (for sv_) writes through its own storage, Sv agrees with
// the declarations, and the profile holds exactly the saved settings.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "base/lists.h"
#include "core/console_variables.h"
#include "core/interpreter.h"
#include "support/md5.h"

using VariableTableTest = AppFixture;

// A declaration with storage is treated as a writable setting and one without as a computed view.
// Each branch checks its naming prefix, then goes through both the command interpreter and the
// direct lookup functions, so the two routes have to agree.
TEST_F(VariableTableTest, EveryDeclaredVariableReadsAndWritesThroughItsOwnStorage) {
    std::set<std::string_view> names;
    size_t settings = 0;
    for (const VariableTable& table : DeclaredVariableTables()) {
        for (const VariableSpec& variable : table) {
            const std::string name(variable.name);
            // insert reports false for a name already in the set, which catches a duplicate even
            // when it sits in a different table.
            EXPECT_TRUE(names.insert(variable.name).second) << "declared twice: " << name;
            std::string result;
            if (variable.storage) {
                ++settings;
                EXPECT_EQ(name.substr(0, 3), "sv_");
                EXPECT_EQ(variable.get, nullptr) << name;
                // This has to come before the probe write below, which replaces the default.
                EXPECT_EQ(*variable.storage, variable.defaultValue) << name;
                EXPECT_EQ(FindConsoleVariable(name), variable.storage) << name;
                // Checked in both directions: a saved setting needs a profile key, and an unsaved
                // one must not have one.
                EXPECT_EQ((variable.flags & kSaved) != 0, variable.profileKey != nullptr) << name;
                // The quotes make the two words one argument, and the extra word must not end up
                // in the value: storage becomes exactly "probe value".
                ExecuteCommand(name + " 'probe value' ignored", nullptr, false);
                EXPECT_EQ(*variable.storage, "probe value") << name;
                ExecuteCommand(name, &result, false);
                // A secret still accepts the write, but the command prints the mask and
                // ReadConsoleVariable returns false.
                const bool secret = variable.flags & kSecret;
                EXPECT_EQ(result, secret ? kMaskedValue : "probe value") << name;
                EXPECT_EQ(ReadConsoleVariable(name, &result), !secret) << name;
                EXPECT_EQ(IsSecretVariable(name), secret) << name;
            } else {
                EXPECT_EQ(name.substr(0, 3), "sc_");
                // ASSERT rather than EXPECT, because get is called below and a null pointer would
                // crash the test.
                ASSERT_NE(variable.get, nullptr) << name;
                EXPECT_EQ(variable.flags, kVariablePlain) << name;
                EXPECT_EQ(FindConsoleVariable(name), nullptr) << name;
                ExecuteCommand(name + " x", nullptr, false);  // read-only: nothing to set
                ExecuteCommand(name, &result, false);
                EXPECT_EQ(result, variable.get("", "")) << name;
                // A fresh string, so text left in result cannot make the comparison pass.
                std::string read;
                EXPECT_TRUE(ReadConsoleVariable(name, &read)) << name;
                EXPECT_EQ(read, result) << name;
            }
        }
    }
    EXPECT_EQ(settings, kSvCount);
    EXPECT_EQ(names.size(), kSvCount + 11);  // and the sc_ views
    // Every setting holds the probe value by now, so finding the defaults afterwards shows that
    // the reset wrote them.
    ResetConsoleVariables();
    for (const VariableTable& table : DeclaredVariableTables()) {
        for (const VariableSpec& variable : table) {
            if (variable.storage) {
                EXPECT_EQ(*variable.storage, variable.defaultValue) << variable.name;
            }
        }
    }
}

TEST_F(VariableTableTest, EachSvIsTheSettingOfItsName) {
    std::set<std::string_view> names;
    for (size_t i = 0; i < kSvCount; ++i) {
        const Sv id = static_cast<Sv>(i);
        EXPECT_TRUE(names.insert(SvName(id)).second);
        // Comparing addresses shows that the id and the name reach the same string, not just equal
        // values.
        EXPECT_EQ(&CVar(id), FindConsoleVariable(std::string(SvName(id)))) << SvName(id);
        // Text that does not start with a number, such as "x3", must read as 0.
        SetCVar(id, "x" + std::to_string(i));
        EXPECT_EQ(CVarInt(id), 0) << SvName(id);
        // Appending 7 gives each id its own nonzero number: index 12 stores "127" and reads 12 *
        // 10 + 7 = 127, while index 0 stores "07" and reads 7.
        SetCVar(id, std::to_string(i) + "7");
        EXPECT_EQ(CVarInt(id), static_cast<int32_t>(i * 10 + 7)) << SvName(id);
    }
    // The subsystems read the same values under their own names.
    EXPECT_EQ(&Setting(NetSetting::SayPointer), &CVar(Sv::SayPointer));
    EXPECT_EQ(&Setting(DisplaySetting::ScriptorAutoHideTime), &CVar(Sv::ScriptorAutoHideTime));
    // Only values are compared here, but the loop left a different number in each setting, so a
    // mix-up with another id would show.
    EXPECT_EQ(SettingInt(NetSetting::SstpServerPort), CVarInt(Sv::SstpServerPort));
}

// With nothing changed, the profile written holds the saved settings with their defaults
// under their keys (sv_scriptorautohidetime as sv_scriptorclosetime, the say pointer per
// master server), the login time, and nothing of the settings that are not saved.
TEST_F(VariableTableTest, TheSystemProfileHoldsExactlyTheSavedSettings) {
    // Starting from an empty history leaves one entry, which is expected below under index 0.
    ConsoleHistory().Clear();
    ConsoleHistory().PushBack("say hi");
    LoadSystemProfile();
    SaveSystemProfile();
    DestroySystemProfile();
    // Binary mode keeps the \r\n endings as written on platforms that translate line ends.
    std::ifstream in(Path("profile/System.txt"), std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    std::string text = file.str();
    const size_t login = text.find("sv_lastlogin,");
    // The test must stop if the key is absent, since replace throws when given npos as its
    // position.
    ASSERT_NE(login, std::string::npos);
    const size_t loginEnd = text.find("\r\n", login);
    // The login time differs between runs, so a fixed word takes its place before the comparison.
    text.replace(login, loginEnd - login, "sv_lastlogin,TIME");
    // The whole text is compared, so an extra line, a missing line or a changed order fails. Empty
    // settings still get a line with the key and comma.
    EXPECT_EQ(text, "sv_autoreloadinterval,600000\r\n"
                    "sv_autosayinterval,3600000\r\n"
                    "sv_consolehistory0,say hi\r\n"
                    "sv_emotiontexturename,default\r\n"
                    "sv_lastlogin,TIME\r\n"
                    "sv_masterurl," + std::string(kDefaultMasterUrl) + "\r\n"
                    "sv_proxyhost,\r\n"
                    "sv_proxypassword,\r\n"
                    "sv_proxyport,\r\n"
                    "sv_proxyusername,\r\n"
                    "sv_saypointer_" + Md5Hex(kDefaultMasterUrl) + ",0\r\n"
                    "sv_scriptorclosetime,8000\r\n"
                    "sv_scriptortexturename,default\r\n"
                    "sv_sstpsender,\r\n"
                    "sv_sstpserveraddress,127.0.0.1\r\n"
                    "sv_sstpserverport,9801\r\n"
                    "sv_sstpserverquiet,1\r\n"
                    "sv_texturename,default\r\n");
}
