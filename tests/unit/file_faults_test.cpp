// Saves whose open, write, flush, close or rename fails: the old file stays whole, no
// temporary file is left behind and the failure is logged. The failing call is put into
// the file table for the files in profile/ only, so that the log keeps working.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/file_ops.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;

enum class Call { Open, Write, Flush, Close, Rename };
const char* const kCallNames[] = {"open", "write", "flush", "close", "rename"};

// The call that fails, and the file it fails on (opened in profile/); the rest is the
// system's.
Call failing = Call::Open;
std::FILE* profileFile = nullptr;

bool InProfileFolder(const char* path) { return std::string(path).find("/profile/") != std::string::npos; }

const FileOps kFailingOps = {
    [](const char* path, const char* mode) -> std::FILE* {
        if (!InProfileFolder(path)) return SystemFileOperations().open(path, mode);
        if (failing == Call::Open) return nullptr;
        return profileFile = SystemFileOperations().open(path, mode);
    },
    [](std::FILE* file, const void* bytes, size_t size) {
        if (file == profileFile && failing == Call::Write) return false;
        return SystemFileOperations().write(file, bytes, size);
    },
    [](std::FILE* file) {
        if (file == profileFile && failing == Call::Flush) return false;
        return SystemFileOperations().flush(file);
    },
    [](std::FILE* file) {
        const bool fail = file == profileFile && failing == Call::Close;
        if (file == profileFile) profileFile = nullptr;
        return SystemFileOperations().close(file) && !fail;
    },
    [](const char* from, const char* to) {
        if (InProfileFolder(to) && failing == Call::Rename) return false;
        return SystemFileOperations().rename(from, to);
    },
};

class FileFaultsTest : public AppFixture {
protected:
    void TearDown() override {
        SetFileOperations(nullptr);
        AppFixture::TearDown();
    }

    // Runs save with `call` failing; checks that `file` kept its bytes, that profile/ holds
    // nothing else and that the failure was logged.
    template <typename Save>
    void ExpectFailedSaveKeepsTheOldFile(Call call, const std::string& file, Save save) {
        const std::string path = Path("profile/" + file);
        const std::string before = ReadBytes(path);
        ASSERT_FALSE(before.empty());
        failing = call;
        log_.clear();
        SetFileOperations(&kFailingOps);
        save();
        SetFileOperations(nullptr);
        const char* name = kCallNames[static_cast<int>(call)];
        EXPECT_EQ(ReadBytes(path), before) << name;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("profile"))) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, (std::vector<std::string>{file})) << name;
        const std::string logged = " -> Profile '" + path + "' could not be saved.";
        EXPECT_NE(std::find(log_.begin(), log_.end(), logged), log_.end()) << name;
    }
};

const Call kEveryCall[] = {Call::Open, Call::Write, Call::Flush, Call::Close, Call::Rename};

TEST_F(FileFaultsTest, SystemProfile) {
    SetCVar(Sv::ProxyHost, "old.example");
    SaveSystemProfile();
    DestroySystemProfile();
    ASSERT_NE(ReadBytes(Path("profile/System.txt")).find("sv_proxyhost,old.example\r\n"), std::string::npos);
    for (Call call : kEveryCall) {
        ExpectFailedSaveKeepsTheOldFile(call, "System.txt", [] {
            SetCVar(Sv::ProxyHost, "new.example");
            SaveSystemProfile();
            DestroySystemProfile();
        });
    }
    SaveSystemProfile();  // and with the system's calls the save goes through
    DestroySystemProfile();
    EXPECT_NE(ReadBytes(Path("profile/System.txt")).find("sv_proxyhost,new.example\r\n"), std::string::npos);
}

TEST_F(FileFaultsTest, FormSettings) {
    Form form("Probe", platform::WindowProc{}, 100, 100, 0, 0, nullptr, false);
    form.SetAlpha(100);
    form.SaveSettings();
    ASSERT_NE(ReadBytes(Path("profile/Probe.txt")).find("alpha,100\r\n"), std::string::npos);
    int alpha = 101;
    for (Call call : kEveryCall) {
        ExpectFailedSaveKeepsTheOldFile(call, "Probe.txt", [&] {
            form.SetAlpha(alpha++);
            form.SaveSettings();
        });
    }
    form.SaveSettings();
    EXPECT_NE(ReadBytes(Path("profile/Probe.txt")).find("alpha,105\r\n"), std::string::npos);
}

}  // namespace
