// Saves whose open, write, flush or rename fails: the old file stays whole, no temporary
// file is left behind and the failure is logged. The failing call is put into the file
// table for the files in profile/ only, so that the log keeps working. And the log whose
// open, write or close fails: the file keeps what it had and the log goes on.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "platform/files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;

using platform::FileHandle;
using platform::FileOps;
using platform::SystemFileOperations;

enum class Call { Open, Write, Flush, Rename, Close };
const char* const kCallNames[] = {"open", "write", "flush", "rename", "close"};

// The call that fails, and the file it fails on (opened in the failing place, profile/ unless
// a test says otherwise); the rest is the system's.
Call failing = Call::Open;
std::string failingPlace = "/profile/";
FileHandle profileFile = platform::kNoFile;

bool InProfileFolder(const char* path) { return std::string(path).find(failingPlace) != std::string::npos; }

const FileOps kFailingOps = {
    [](const char* path, platform::OpenMode mode, int permissions) -> FileHandle {
        if (!InProfileFolder(path)) return SystemFileOperations().open(path, mode, permissions);
        if (failing == Call::Open) return platform::kNoFile;
        return profileFile = SystemFileOperations().open(path, mode, permissions);
    },
    [](FileHandle file, const void* bytes, size_t size) {
        if (file == profileFile && failing == Call::Write) return false;
        return SystemFileOperations().write(file, bytes, size);
    },
    [](FileHandle file) {
        if (file == profileFile && failing == Call::Flush) return false;
        return SystemFileOperations().flush(file);
    },
    [](FileHandle file) {
        const bool fail = file == profileFile && failing == Call::Close;
        if (file == profileFile) profileFile = platform::kNoFile;
        return SystemFileOperations().close(file) && !fail;
    },
    [](const char* from, const char* to) {
        if (InProfileFolder(to) && failing == Call::Rename) return false;
        return SystemFileOperations().rename(from, to);
    },
    [](const char* path) { return SystemFileOperations().remove(path); },
};

class FileFaultsTest : public AppFixture {
protected:
    void TearDown() override {
        platform::SetFileOperations(nullptr);
        failingPlace = "/profile/";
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
        platform::SetFileOperations(&kFailingOps);
        save();
        platform::SetFileOperations(nullptr);
        const char* name = kCallNames[static_cast<int>(call)];
        EXPECT_EQ(ReadBytes(path), before) << name;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("profile"))) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, (std::vector<std::string>{file})) << name;
        const std::string logged = " -> Profile '" + path + "' could not be saved.";
        EXPECT_NE(std::find(log_.begin(), log_.end(), logged), log_.end()) << name;
    }
};

const Call kEveryCall[] = {Call::Open, Call::Write, Call::Flush, Call::Rename};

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
    EXPECT_NE(ReadBytes(Path("profile/Probe.txt")).find("alpha,104\r\n"), std::string::npos);
}

TEST_F(FileFaultsTest, ConsoleLog) {
    LogLine("before the faults");
    const std::string path = Path("log/Console.txt");
    ASSERT_NE(ReadBytes(path).find("before the faults\r\n"), std::string::npos);
    failingPlace = "/log/Console.txt";
    for (Call call : {Call::Open, Call::Write, Call::Close}) {
        const char* name = kCallNames[static_cast<int>(call)];
        const std::string before = ReadBytes(path);
        failing = call;
        platform::SetFileOperations(&kFailingOps);
        LogLine(std::string("while ") + name + " fails");
        platform::SetFileOperations(nullptr);
        // Nothing the file had is lost, and the next line starts a line of its own.
        EXPECT_EQ(ReadBytes(path).compare(0, before.size(), before), 0) << name;
        LogLine(std::string("after ") + name);
        const std::string after = ReadBytes(path);
        const std::string wanted = std::string("\r\nafter ") + name + "\r\n";
        EXPECT_EQ(after.compare(after.size() - wanted.size(), wanted.size(), wanted), 0) << name;
    }
}

}  // namespace
