// The calls of platform/system.h and the link calls are entries of the service table too: a
// replaced entry is what the program's own code calls. `system` and `shellexecute` reach
// the table's StartProgram and OpenDocument with the exact arguments, a resolved name that
// leads out of the program directory is refused, writes through links follow the table's
// links, the choice of the user's folders follows the table's answers, and the console of
// the headless program reads and writes the table's standard streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "platform/file_names.h"
#include "platform/services.h"
#include "support/paths.h"
#include "support/textfile.h"
#include "test_display.h"
#include "tests/contained_program.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::ServiceOverride;
using platform::ServiceTable;
using platform::SystemServices;
using Lines = std::vector<std::string>;

// The size test comes first because `text.size() - end.size()` is unsigned and would wrap for a
// text shorter than `end`.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- Programs and documents

struct Started {
    // The resolved path, whereas `argv[0]` keeps the name as it was typed; the cases check both.
    std::string path;
    Lines argv;
    bool operator==(const Started&) const = default;
};
std::vector<Started> started;
std::vector<std::string> opened;
// Read by RecordStart at the moment of the call, so it has to be set before the command runs.
bool startSucceeds = true;

// Records the call before deciding whether it fails, so a failed start still shows up in
// `started`. The IDs are written only on success, and 41 and 42 are what the expected "Created
// Process" line prints.
bool RecordStart(const std::string& path, const std::vector<std::string>& argv, int* processId, int* threadId) {
    started.push_back({path, argv});
    if (!startSucceeds) return false;
    *processId = 41;
    *threadId = 42;
    return true;
}

bool RecordOpen(const std::string& target) {
    opened.push_back(target);
    return true;
}

// "escape.exe" of any folder resolves to a program outside the program directory, as a
// link there would lead; every other name is resolved by the system.
bool ResolveEscapeOutside(const char* path, std::string& resolved) {
    // Asks SystemServices() directly, since this function is itself the table's resolvePath entry
    // during the test.
    if (!EndsWith(path, "escape.exe")) return SystemServices().resolvePath(path, resolved);
    resolved = platform::PathBytes(fs::temp_directory_path() / "escape.exe");
    return true;
}

class SystemServicesTest : public AppFixture {
protected:
    // The records are globals that outlive a test, so each test starts by emptying them and
    // letting starts succeed again.
    void SetUp() override {
        AppFixture::SetUp();
        started.clear();
        opened.clear();
        startSucceeds = true;
    }
};

TEST_F(SystemServicesTest, SystemAndShellexecuteReachTheTablesProgramsAndDocuments) {
    ServiceOverride start(&ServiceTable::startProgram, RecordStart);
    ServiceOverride open(&ServiceTable::openDocument, RecordOpen);
    ServiceOverride resolve(&ServiceTable::resolvePath, ResolveEscapeOutside);
    // The expected path is built from the resolved program directory, so a link or a dotted part
    // in the directory's own name does not make the comparison fail. weakly_canonical also accepts
    // names that do not exist.
    const std::string tool = platform::PathBytes(fs::weakly_canonical(dir_) / "tool.exe");
    // The typed "bin/../bin/run.exe" must arrive as this shortened path, while its first argument
    // stays as typed.
    const std::string inner = platform::PathBytes(fs::weakly_canonical(dir_) / "bin" / "run.exe");
    struct Case {
        std::string command;
        bool startSucceeds;
        std::vector<Started> started;
        std::vector<std::string> opened;
        Lines logged;
    };
    // "Command not found." is logged both for a start that failed and for a refused name, so
    // `started` tells them apart: "system tool.exe" with a failing start leaves one entry, while
    // "../tool.exe" and "escape.exe" leave none because StartProgram is never reached.
    const Case cases[] = {
        {"system tool.exe a b", true, {{tool, {"tool.exe", "a", "b"}}}, {},
         {" -> Created Process, Process ID 41, Thread ID 42."}},
        {"system bin/../bin/run.exe x", true, {{inner, {"bin/../bin/run.exe", "x"}}}, {},
         {" -> Created Process, Process ID 41, Thread ID 42."}},
        {"system tool.exe", false, {{tool, {"tool.exe"}}}, {}, {" -> Command not found."}},
        {"system ../tool.exe", true, {}, {}, {" -> Command not found."}},
        {"system escape.exe", true, {}, {}, {" -> Command not found."}},
        {"shellexecute http://example.invalid/page", true, {}, {"http://example.invalid/page"}, {}},
    };
    for (const Case& c : cases) {
        started.clear();
        opened.clear();
        startSucceeds = c.startSucceeds;
        EXPECT_EQ(Run(c.command), c.logged) << c.command;
        EXPECT_EQ(started, c.started) << c.command;
        EXPECT_EQ(opened, c.opened) << c.command;
    }
}

// ---- Writes through links

// One name of the test's own is a symbolic link holding `linkHolds`; `linkTold` says what
// the table tells of it. Every other name is the system's.
std::string linkName;
std::string linkHolds;
// Unknown stands for a name whose kind the table cannot tell; the write is then expected to fail
// even though the link could be read.
platform::LinkStatus linkTold = platform::LinkStatus::Link;
bool linkReadable = true;

// Comparing with a std::string compares the characters, not the pointers, so the path must be
// spelled exactly as `linkName`.
platform::LinkStatus FakeLinkStatus(const char* path) {
    return path == linkName ? linkTold : SystemServices().linkStatus(path);
}

// When the link is unreadable `target` is left untouched and only the result reports the failure.
bool FakeReadLink(const char* path, std::string& target) {
    if (path != linkName) return SystemServices().readLink(path, target);
    if (!linkReadable) return false;
    target = linkHolds;
    return true;
}

class LinksTest : public test_support::ProgramDirectoryTest {};

// No link is made on disk: "name.txt" is a link only in the answers of the two replaced entries. A
// write that asked the file system instead would create "name.txt" itself, which the loop below
// would notice.
TEST_F(LinksTest, WritesFollowTheTablesLinks) {
    ServiceOverride status(&ServiceTable::linkStatus, FakeLinkStatus);
    ServiceOverride read(&ServiceTable::readLink, FakeReadLink);
    struct Case {
        const char* what;
        platform::LinkStatus told;
        bool readable;
        std::string holds;  // relative to the link's folder, or absolute
        bool written;
        // Empty when nothing may be written.
        std::string file;  // where the bytes are, relative to the program directory
    };
    const std::string absolute = dir_.File("abs/real.txt");
    const Case cases[] = {
        {"a link to a name beside it", platform::LinkStatus::Link, true, "real.txt", true, "real.txt"},
        {"a link into a folder", platform::LinkStatus::Link, true, test_support::Native("sub/real.txt"), true,
         "sub/real.txt"},
        {"a link to an absolute name", platform::LinkStatus::Link, true, absolute, true, "abs/real.txt"},
        {"a link to itself", platform::LinkStatus::Link, true, "name.txt", false, ""},
        {"a link that cannot be read", platform::LinkStatus::Link, false, "real.txt", false, ""},
        {"a name that cannot be told", platform::LinkStatus::Unknown, true, "real.txt", false, ""},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty directory; otherwise "real.txt" left by the first case
        // would fail the check of the second, which expects only "sub/real.txt".
        fs::remove_all(fs::path(dir_.path));
        fs::create_directories(fs::path(dir_.File("sub")));
        fs::create_directories(fs::path(dir_.File("abs")));
        linkName = dir_.File("name.txt");
        linkHolds = c.holds;
        linkTold = c.told;
        linkReadable = c.readable;
        // The text carries its own "\r\n" and is compared as raw bytes below, so a changed line
        // ending would fail the case.
        EXPECT_EQ(WriteThroughLinks(linkName, "bytes\r\n"), c.written) << c.what;
        for (const char* file : {"real.txt", "sub/real.txt", "abs/real.txt", "name.txt"}) {
            // An empty `c.file` matches none of the four names, so a refused write must leave all
            // of them absent, including the target and the link's own name.
            const bool here = c.file == file;
            EXPECT_EQ(fs::exists(fs::path(dir_.File(file))), here) << c.what << ": " << file;
            if (here) {
                EXPECT_EQ(test_support::ReadBytes(dir_.File(file)), "bytes\r\n") << c.what;
            }
        }
    }
}

// ---- The user's folders

bool programFolderWritable = true;
platform::UserFolders userFolders;
// Kept in call order, since the test compares the order as well as the paths.
std::vector<std::string> madeOwnerOnly;

bool FakeCanWrite(const std::string&) { return programFolderWritable; }
platform::UserFolders FakeUserFolders() { return userFolders; }
// Calls for files are ignored; only directories are compared.
void RecordOwnerOnly(const std::string& path, bool isDirectory) {
    if (isDirectory) madeOwnerOnly.push_back(path);
}

class UserFoldersTest : public test_support::ProgramDirectoryTest {
protected:
    // The chosen folders outlast the test object, so they are set back to empty ones for the tests
    // that follow.
    void TearDown() override { SetFileFolders({}); }
};

TEST_F(UserFoldersTest, TheFoldersFollowTheTablesAnswers) {
    ServiceOverride canWrite(&ServiceTable::canWriteDirectory, FakeCanWrite);
    ServiceOverride folders(&ServiceTable::userBaseFolders, FakeUserFolders);
    ServiceOverride ownerOnly(&ServiceTable::makeOwnerOnly, RecordOwnerOnly);
    const std::string home = dir_.File("home/");
    const std::string program = dir_.path;
    const platform::UserFolders inHome{home + test_support::Native("config/"), home + test_support::Native("state/"),
                                       home + test_support::Native("data/")};
    const std::string tavik = test_support::Native("tavik/");
    struct Case {
        const char* what;
        bool writable;
        platform::UserFolders base;
        std::string told;
        FileFolders chosen;
        // An empty name is `home` itself. Parents come before their children, and the data folder
        // is absent: it is chosen for resources but not expected to be made owner-only.
        std::vector<std::string> created;  // relative to `home`, made owner-only in this order
    };
    const Case cases[] = {
        {"a program folder that may be written", true, inHome, "", {}, {}},
        {"no home folder", false, {},
         "The program folder '" + program + "' is not written to and there is no home folder: " +
             "settings and logs are not saved.",
         {}, {}},
        {"the user's folders", false, inHome,
         "User Folders: profile in '" + inHome.config + tavik + "', log in '" + inHome.state + tavik +
             "', resources from '" + inHome.data + tavik + "' then '" + program + "'.",
         {inHome.config + tavik, inHome.state + tavik, inHome.data + tavik},
         {"", "config", "config/tavik", "state", "state/tavik"}},
    };
    for (const Case& c : cases) {
        // Folders made by an earlier case must not satisfy the is_directory checks; removing a
        // folder that does not exist is no error.
        fs::remove_all(fs::path(home));
        madeOwnerOnly.clear();
        programFolderWritable = c.writable;
        userFolders = c.base;
        EXPECT_EQ(ChooseFileFolders(), c.told) << c.what;
        const FileFolders chosen = CurrentFileFolders();
        EXPECT_EQ(chosen.config, c.chosen.config) << c.what;
        EXPECT_EQ(chosen.state, c.chosen.state) << c.what;
        EXPECT_EQ(chosen.data, c.chosen.data) << c.what;
        std::vector<std::string> created;
        for (const std::string& relative : c.created) {
            // Built from "home" without the trailing slash, because the recorded paths have none:
            // "" gives ".../home" and "config/tavik" gives ".../home/config/tavik".
            const std::string path = dir_.File("home") + (relative.empty() ? "" : test_support::Native("/" + relative));
            created.push_back(path);
            EXPECT_TRUE(fs::is_directory(fs::path(path))) << c.what << ": " << path;
        }
        // For the first two cases this also proves that no directory was made owner-only, as
        // `created` stays empty.
        EXPECT_EQ(madeOwnerOnly, created) << c.what;
    }
}

// ---- The standard streams

// Standard input as the test types it: the lines, then its end, all at once.
const char* const kTyped[] = {"sv_sstpsender 'typed'", "sv_sstpsender 'a\x01z'"};
std::string writtenOut;
int inputStops = 0;

// Both callbacks run before this returns, so the lines and the end of input are already delivered
// when the caller goes on.
void TypeAllAndEnd(std::function<void(std::string)> onLine, std::function<void()> onEnd) {
    for (const char* line : kTyped) onLine(line);
    onEnd();
}
void CountStop() { ++inputStops; }
// Appends, because output may arrive in several pieces.
void CaptureOutput(const std::string& bytes) { writtenOut += bytes; }

TEST(StandardStreamsTest, TheConsoleReadsAndWritesTheTablesStandardStreams) {
    test_support::TempProgramDirectory dir;
    writtenOut.clear();
    inputStops = 0;
    // The replacements are declared before `program` and so are destroyed after it, which keeps
    // them in place for its whole life, destruction included.
    ServiceOverride in(&ServiceTable::startReadingStandardInput, TypeAllAndEnd);
    ServiceOverride stop(&ServiceTable::stopReadingStandardInput, CountStop);
    ServiceOverride out(&ServiceTable::writeStandardOutput, CaptureOutput);
    // The `true` turns on the display's use of the standard streams, which is off by default in
    // the tests' display.
    Program program(std::make_unique<test_display::Display>(true), ContainedProgramOptions(dir.path));
    ASSERT_TRUE(program.Start());
    // Nothing else in the test asks the program to quit, so Run returns only because the end of
    // input does.
    EXPECT_EQ(program.Run(), 0) << "the end of input is taken as quit";
    program.Stop();
    // Searched for rather than compared whole, since the program may write other lines around it.
    EXPECT_NE(writtenOut.find(" -> sv_sstpsender set 'typed'\n"), std::string::npos) << writtenOut;
    EXPECT_NE(writtenOut.find(" -> sv_sstpsender set 'a?z'\n"), std::string::npos) << "control bytes are shown as '?'";
    // Counted after Stop, so it covers the whole run: reading is stopped exactly once even though
    // the input had already ended.
    EXPECT_EQ(inputStops, 1);
}

}  // namespace
