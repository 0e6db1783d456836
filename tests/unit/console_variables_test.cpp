#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "base/lists.h"
#include "support/md5.h"

using Lines = std::vector<std::string>;

class ConsoleVariablesTest : public AppFixture {
protected:
    std::string ReadFile(const std::string& relative) {
        std::ifstream in(Path(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteFile(const std::string& relative, const std::string& bytes) {
        std::filesystem::create_directories((dir_ / relative).parent_path());
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
};

TEST_F(ConsoleVariablesTest, EveryNameWithItsDefault) {
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {
        {"sv_masterurl", kDefaultMasterUrl}, {"sv_saypointer", "0"}, {"sv_proxyhost", ""},
        {"sv_proxyport", ""}, {"sv_proxyusername", ""}, {"sv_proxypassword", ""},
        {"sv_texturename", "default"}, {"sv_emotiontexturename", "default"},
        {"sv_scriptortexturename", "default"}, {"sv_textureauthor", ""}, {"sv_emotiontextureauthor", ""},
        {"sv_scriptortextureauthor", ""}, {"sv_sstpserverport", "9801"}, {"sv_sstpserverquiet", "1"},
        {"sv_sstpserveraddress", "127.0.0.1"}, {"sv_sstpsender", ""}, {"sv_autoreloadinterval", "600000"},
        {"sv_autosayinterval", "3600000"}, {"sv_scriptorautohidetime", "8000"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(FindConsoleVariable(c.name), nullptr) << c.name;
        EXPECT_EQ(*FindConsoleVariable(c.name), c.value) << c.name;
    }
    for (const char* missing : {"sv_lastlogin", "sv_scriptorclosetime", "SV_PROXYHOST", "sv_", "sv_proxyhos"}) {
        EXPECT_EQ(FindConsoleVariable(missing), nullptr) << missing;
    }
    EXPECT_EQ(std::string(kDefaultMasterUrl).rfind("http://localhost", 0), 0u);
}

TEST_F(ConsoleVariablesTest, EachSettingConstantNamesItsVariable) {
    const std::pair<Sv, const char*> cases[] = {
        {Sv::MasterUrl, "sv_masterurl"}, {Sv::SayPointer, "sv_saypointer"}, {Sv::ProxyHost, "sv_proxyhost"},
        {Sv::ProxyPort, "sv_proxyport"}, {Sv::ProxyUserName, "sv_proxyusername"},
        {Sv::ProxyPassword, "sv_proxypassword"}, {Sv::TextureName, "sv_texturename"},
        {Sv::EmotionTextureName, "sv_emotiontexturename"}, {Sv::ScriptorTextureName, "sv_scriptortexturename"},
        {Sv::TextureAuthor, "sv_textureauthor"}, {Sv::EmotionTextureAuthor, "sv_emotiontextureauthor"},
        {Sv::ScriptorTextureAuthor, "sv_scriptortextureauthor"}, {Sv::SstpServerPort, "sv_sstpserverport"},
        {Sv::SstpServerQuiet, "sv_sstpserverquiet"}, {Sv::SstpServerAddress, "sv_sstpserveraddress"},
        {Sv::SstpSender, "sv_sstpsender"},
        {Sv::AutoReloadInterval, "sv_autoreloadinterval"}, {Sv::AutoSayInterval, "sv_autosayinterval"},
        {Sv::ScriptorAutoHideTime, "sv_scriptorautohidetime"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(&CVar(id), FindConsoleVariable(name)) << name;
    for (const char* name : {"sv_proxypassword"}) EXPECT_TRUE(IsSecretVariable(name));
    for (const char* name : {"sv_proxyusername", "sv_proxypasswordx", "sc_version", ""}) EXPECT_FALSE(IsSecretVariable(name));
    for (const char* name : {"sc_version", "sc_gui_consolealpha"}) EXPECT_EQ(FindConsoleVariable(name), nullptr) << name;
}

TEST_F(ConsoleVariablesTest, MessagesOfReadsAndSets) {
    EXPECT_EQ(Run("sv_proxyhost 'a b' ignored"), (Lines{" -> sv_proxyhost set 'a b'"}));
    EXPECT_EQ(Run("sv_proxyhost"), (Lines{" -> sv_proxyhost is 'a b'"}));
    EXPECT_EQ(Run("sv_proxyhost ''"), (Lines{" -> sv_proxyhost set ''"}));
    EXPECT_EQ(Run("sv_lastlogin"), (Lines{" -> sv_lastlogin is unknown CVar."}));
    EXPECT_EQ(Run("sc_version 5"), (Lines{" -> sc_version is '8'"}));
    EXPECT_EQ(Run("sc_currenttexturealias"), (Lines{" -> sc_currenttexturealias is ''"}));
    EXPECT_EQ(Run("sv_proxypassword"), (Lines{" -> sv_proxypassword is '********'"}));
}

TEST_F(ConsoleVariablesTest, ProfileRoundTripKeepsForeignKeysAndSayPointers) {
    std::string history;
    for (int i = 0; i < 40; ++i) history += "sv_consolehistory" + std::to_string(i) + ",h" + std::to_string(i) + "\r\n";
    WriteFile("profile/System.txt", history + "sv_scriptorclosetime,3000\r\nsv_sstpserverport,77\r\nzzz,kept\r\n" +
                                        "sv_saypointer_" + Md5Hex(kDefaultMasterUrl) + ",5\r\n");
    LoadSystemProfile();
    EXPECT_EQ(CVar(Sv::ScriptorAutoHideTime), "3000");
    EXPECT_EQ(CVar(Sv::SstpServerPort), "77");
    EXPECT_EQ(CVar(Sv::SayPointer), "5");
    EXPECT_EQ(ConsoleHistory().Count(), 32);
    EXPECT_EQ(ConsoleHistory().GetString(0), "h0");
    EXPECT_EQ(ConsoleHistory().GetString(31), "h31");

    SetCVar(Sv::MasterUrl, "http://localhost:1/other");
    SetCVar(Sv::SayPointer, "9");
    SaveSystemProfile();
    DestroySystemProfile();
    std::string saved = ReadFile("profile/System.txt");
    EXPECT_NE(saved.find("sv_saypointer_" + Md5Hex(kDefaultMasterUrl) + ",5\r\n"), std::string::npos);
    EXPECT_NE(saved.find("sv_saypointer_" + Md5Hex("http://localhost:1/other") + ",9\r\n"), std::string::npos);
    EXPECT_NE(saved.find("zzz,kept\r\n"), std::string::npos);
    EXPECT_NE(saved.find("sv_consolehistory39,h39\r\n"), std::string::npos);
    EXPECT_NE(saved.find("sv_scriptorclosetime,3000\r\n"), std::string::npos);
    EXPECT_EQ(saved.find("sv_scriptorautohidetime"), std::string::npos);
    EXPECT_EQ(saved.find("sv_textureauthor"), std::string::npos);
    EXPECT_NE(saved.find("sv_lastlogin,"), std::string::npos);

    // Switching back to the first server restores its position.
    ResetConsoleVariables();
    ConsoleHistory().Clear();
    LoadSystemProfile();
    EXPECT_EQ(CVar(Sv::MasterUrl), "http://localhost:1/other");
    EXPECT_EQ(CVar(Sv::SayPointer), "9");
    EXPECT_EQ(LastLoginText().size(), 24u);
}

TEST_F(ConsoleVariablesTest, MissingProfileGivesDefaults) {
    LoadSystemProfile();
    EXPECT_EQ(LastLoginText(), "");
    EXPECT_EQ(CVar(Sv::TextureName), "default");
    EXPECT_EQ(ConsoleHistory().Count(), 0);
}
