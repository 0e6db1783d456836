// Saves whose open, write, flush or rename fails (System.txt, window settings, wget's
// file): the old file stays whole, no temporary file is left behind and the failure is
// logged, also in the last saves at shutdown. The failing call is put into the service table
// for the files of one folder only, so that the log keeps working. And the logs
// (Console.txt, Access.log) whose open, write, flush or close fails or whose write stops in
// the middle of a line: the file keeps what it had, the next line is a line of its own, the
// failure is told once (for Console.txt on the console alone) and the log goes on; a log
// whose rotating rename fails goes on growing.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "loopback_http_server.h"
#include "net/sstp.h"
#include "platform/files.h"
#include "platform/services.h"
#include "platform/socket.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using Lines = std::vector<std::string>;

using platform::FileHandle;
using platform::SystemServices;

enum class Call { Open, Write, Flush, Rename, Close, ShortWrite };
const char* const kCallNames[] = {"open", "write", "flush", "rename", "close", "short write"};

// The call that fails, and the file it fails on (opened in the failing place, profile/ unless
// a test says otherwise); the rest is the system's.
Call failing = Call::Open;
std::string failingPlace = "/profile/";
FileHandle profileFile = platform::kNoFile;

bool InProfileFolder(const char* path) {
    return std::string(path).find(test_support::Native(failingPlace)) != std::string::npos;
}

// The system's table with the failing file calls.
platform::ServiceTable FailingTable() {
    platform::ServiceTable table = SystemServices();
    table.openForWriting = [](const char* path, platform::OpenMode mode, int permissions) -> FileHandle {
        if (!InProfileFolder(path)) return SystemServices().openForWriting(path, mode, permissions);
        if (failing == Call::Open) return platform::kNoFile;
        return profileFile = SystemServices().openForWriting(path, mode, permissions);
    };
    table.writeFile = [](FileHandle file, const void* bytes, size_t size) {
        if (file == profileFile && failing == Call::Write) return false;
        // Half the bytes reach the disk, then it is full.
        if (file == profileFile && failing == Call::ShortWrite) {
            SystemServices().writeFile(file, bytes, size / 2);
            return false;
        }
        return SystemServices().writeFile(file, bytes, size);
    };
    table.flushFile = [](FileHandle file) {
        if (file == profileFile && failing == Call::Flush) return false;
        return SystemServices().flushFile(file);
    };
    table.closeFile = [](FileHandle file) {
        const bool fail = file == profileFile && failing == Call::Close;
        if (file == profileFile) profileFile = platform::kNoFile;
        return SystemServices().closeFile(file) && !fail;
    };
    table.renameFile = [](const char* from, const char* to) {
        if (InProfileFolder(to) && failing == Call::Rename) return false;
        return SystemServices().renameFile(from, to);
    };
    return table;
}
const platform::ServiceTable kFailingOps = FailingTable();

class FileFaultsTest : public AppFixture {
protected:
    void TearDown() override {
        platform::ReplaceServices(nullptr);
        failingPlace = "/profile/";
        AppFixture::TearDown();
    }

    // Runs save with `call` failing; checks that `file` in `folder` kept its bytes, that the
    // folder holds nothing else and that the failure was logged (`logged`, by default the
    // line of a profile).
    template <typename Save>
    void ExpectFailedSaveKeepsTheOldFile(Call call, const std::string& file, Save save,
                                         const std::string& folder = "profile", std::string logged = "") {
        const std::string path = Path(folder + "/" + file);
        const std::string before = ReadBytes(path);
        ASSERT_FALSE(before.empty());
        failing = call;
        failingPlace = "/" + folder + "/";
        log_.clear();
        platform::ReplaceServices(&kFailingOps);
        save();
        platform::ReplaceServices(nullptr);
        const char* name = kCallNames[static_cast<int>(call)];
        EXPECT_EQ(ReadBytes(path), before) << name;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path(folder))) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, (std::vector<std::string>{file})) << name;
        if (logged.empty()) logged = " -> Profile '" + path + "' could not be saved.";
        EXPECT_EQ(std::count(log_.begin(), log_.end(), logged), 1) << name;
    }
};

// Close is missing: a replacement closes its file after the rename, when the new contents are
// on the disk already.
const Call kEveryCall[] = {Call::Open, Call::Write, Call::ShortWrite, Call::Flush, Call::Rename};
// Appends make no flush (a disk sync per line would be too dear): a failing one changes nothing.
const Call kEveryAppendCall[] = {Call::Open, Call::Write, Call::ShortWrite, Call::Flush, Call::Close};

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
    EXPECT_NE(ReadBytes(Path("profile/Probe.txt")).find("alpha," + std::to_string(alpha - 1) + "\r\n"), std::string::npos);
}

TEST_F(FileFaultsTest, WgetOutput) {
    LoopbackHttpServer server("HTTP/1.0 200 OK\r\n\r\nthe new body");
    const std::string file = Path("downloads/got.bin");
    test_support::WriteBytes(file, "the old body");
    for (Call call : kEveryCall) {
        ExpectFailedSaveKeepsTheOldFile(
            call, "got.bin", [&] { Run("wget " + server.Url() + " " + file); }, "downloads",
            " -> Cannot write '" + file + "'; it is left as it was.");
    }
    Run("wget " + server.Url() + " " + file);
    EXPECT_EQ(ReadBytes(file), "the new body");
}

TEST_F(FileFaultsTest, TheLastSavesAtShutdownAreLogged) {
    SetCVar(Sv::ProxyHost, "changed");
    SaveSystemProfile();  // written as the program stops
    failing = Call::Open;
    platform::ReplaceServices(&kFailingOps);
    program_.reset();
    platform::ReplaceServices(nullptr);
    for (const char* file : {"System.txt", "Console.txt"}) {
        const std::string logged = " -> Profile '" + Path("profile/") + file + "' could not be saved.";
        EXPECT_EQ(std::count(log_.begin(), log_.end(), logged), 1) << file;
    }
}

// The line after a failed append starts a line of its own in the file; the failure is told
// once, until the file can be written again.
TEST_F(FileFaultsTest, ConsoleLog) {
    LogLine("before the faults");
    const std::string path = Path("log/Console.txt");
    const std::string report = LogNotWrittenLine("log/Console.txt");
    ASSERT_NE(ReadBytes(path).find("before the faults\r\n"), std::string::npos);
    failingPlace = "/log/Console.txt";
    for (Call call : kEveryAppendCall) {
        const std::string name = kCallNames[static_cast<int>(call)];
        const std::string before = ReadBytes(path);
        failing = call;
        log_.clear();
        platform::ReplaceServices(&kFailingOps);
        LogLine("while " + name + " fails");
        LogLine("still while " + name + " fails");
        platform::ReplaceServices(nullptr);
        const Lines shown = {"while " + name + " fails", report, "still while " + name + " fails"};
        EXPECT_EQ(log_, call == Call::Flush ? (Lines{shown[0], shown[2]}) : shown) << name;
        // Nothing the file had is lost, and the next line starts a line of its own.
        EXPECT_EQ(ReadBytes(path).compare(0, before.size(), before), 0) << name;
        LogLine("after " + name);
        const std::string after = ReadBytes(path);
        const std::string wanted = "\r\nafter " + name + "\r\n";
        EXPECT_EQ(after.compare(after.size() - wanted.size(), wanted.size(), wanted), 0) << name;
        EXPECT_EQ(after.find(report), std::string::npos) << name;
    }
}

TEST_F(FileFaultsTest, ALogThatCannotRotateGoesOnGrowing) {
    const std::string path = Path("log/Console.txt");
    const std::string line(98, 'x');
    std::string full;  // whole lines, at the limit
    while (full.size() < kLogRotateBytes) full += line + "\r\n";
    test_support::WriteBytes(path, full);
    failing = Call::Rename;
    failingPlace = "/log/Console";
    platform::ReplaceServices(&kFailingOps);
    LogLine("not rotated");
    platform::ReplaceServices(nullptr);
    EXPECT_TRUE(ReadBytes(path) == full + "not rotated\r\n");
    EXPECT_FALSE(fs::exists(Path("log/Console.1.txt")));
    LogLine("rotated");
    EXPECT_EQ(ReadBytes(path), "rotated\r\n");
    EXPECT_TRUE(ReadBytes(Path("log/Console.1.txt")) == full + "not rotated\r\n");
}

TEST_F(FileFaultsTest, AccessLog) {
    uint16_t port;
    {
        LoopbackHttpServer probe("");  // a port that is free once the probe is gone
        port = probe.Port();
    }
    SstpServer server;
    server.Restart(port, true);
    // One request as a client sends it, over the loopback; its Access.log line is written
    // before the server closes the connection.
    auto exchange = [&] {
        auto connection = platform::SystemServices().sockets->Connect({0x7F000001}, port, 5000);
        ASSERT_TRUE(connection);
        connection->Send("\r\n", 2, 5000);
        char buffer[64];
        while (connection->Receive(buffer, sizeof buffer, 10000) > 0) {
        }
    };
    const std::string path = Path("log/Access.log");
    exchange();
    failingPlace = "/log/Access.log";
    int reports = 0;
    for (Call call : kEveryAppendCall) {
        const char* name = kCallNames[static_cast<int>(call)];
        const std::string before = ReadBytes(path);
        failing = call;
        platform::ReplaceServices(&kFailingOps);
        exchange();
        exchange();
        platform::ReplaceServices(nullptr);
        if (call != Call::Flush) ++reports;
        exchange();
        const std::string after = ReadBytes(path);
        EXPECT_EQ(after.compare(0, before.size(), before), 0) << name;
        const std::string last = after.substr(after.rfind("\r\n", after.size() - 3) + 2);
        EXPECT_EQ(last.substr(0, 15), "127.0.0.1 - - [") << name;
        EXPECT_EQ(last.substr(last.size() - 10), "] 200 19\r\n") << name;
    }
    server.Stop();  // joins the listener thread, which logs the failures
    EXPECT_EQ(std::count(log_.begin(), log_.end(), LogNotWrittenLine("log/Access.log")), reports);
}

}  // namespace
