// Mailslots of the system: on Linux on the real sockets in a private runtime folder, on
// Windows the system's own, under names that only this test process uses.
#ifdef _WIN32
#include <process.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "ipc_runtime_fixture.h"
#include "platform/mailslot.h"
#ifndef _WIN32
#include "platform/posix/runtime_folder.h"
#endif
#include "platform/system.h"
#include "test_support.h"

using platform::CreateMailslotReader;
using platform::MailslotReader;
using platform::OpenMailslot;

namespace {

class Mailslots : public PrivateRuntimeFolder {
protected:
    // The name `name` stands for in this test: a session has one set of names on Windows.
    static std::string Name(const std::string& name) {
#ifdef _WIN32
        return "tavik-test-" + std::to_string(_getpid()) + "-" + name;
#else
        return name;
#endif
    }
};

std::string ReadText(MailslotReader& reader, int timeoutMs = 10000) {
    char buffer[platform::kMailslotMaxMessage];
    const long got = reader.Read(buffer, sizeof buffer, timeoutMs);
    if (got < 0) return "<error " + std::to_string(got) + ">";
    return std::string(buffer, static_cast<size_t>(got));
}

TEST_F(Mailslots, MessagesKeepTheirBoundariesUpTo4096Bytes) {
    auto reader = CreateMailslotReader(Name("box"));
    ASSERT_TRUE(reader);
    auto writer = OpenMailslot(Name("box"));
    ASSERT_TRUE(writer);
    const std::string largest(4096, 'x');
    const std::vector<std::string> messages = {"a", "", largest, std::string("b\0c", 3), "de"};
    for (const auto& m : messages) ASSERT_TRUE(writer->Write(m.data(), m.size()));
    EXPECT_FALSE(writer->Write(std::string(4097, 'y').data(), 4097));
    for (const auto& m : messages) EXPECT_EQ(ReadText(*reader), m);
    char one;
    EXPECT_EQ(reader->Read(&one, 1, 50), MailslotReader::kReadTimeout);
}

TEST_F(Mailslots, TooSmallBufferFailsAndLeavesTheMessageQueued) {
    auto reader = CreateMailslotReader(Name("box"));
    auto writer = OpenMailslot(Name("box"));
    ASSERT_TRUE(reader && writer);
    ASSERT_TRUE(writer->Write("0123456789", 10));
    ASSERT_TRUE(writer->Write("next", 4));
    char small[4];
    size_t needed = 0;
    EXPECT_EQ(reader->Read(small, sizeof small, 1000, &needed), MailslotReader::kReadTooSmall);
    EXPECT_EQ(needed, 10u);
    EXPECT_EQ(reader->Read(nullptr, 0, 1000), MailslotReader::kReadTooSmall);
    EXPECT_EQ(ReadText(*reader), "0123456789");
    EXPECT_EQ(ReadText(*reader), "next");
}

TEST_F(Mailslots, CloseReleasesABlockedReaderAndFreesTheName) {
    auto reader = CreateMailslotReader(Name("box"));
    auto writer = OpenMailslot(Name("box"));
    ASSERT_TRUE(reader && writer);
    EXPECT_TRUE(writer->ReaderAlive());
    auto blocked = std::async(std::launch::async, [&] {
        char buffer[16];
        return reader->Read(buffer, sizeof buffer);
    });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    reader->Close();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), MailslotReader::kReadClosed);
    char buffer[16];
    EXPECT_EQ(reader->Read(buffer, sizeof buffer, 0), MailslotReader::kReadClosed);
    EXPECT_FALSE(writer->ReaderAlive());
    EXPECT_FALSE(writer->Write("x", 1));
#ifdef _WIN32
    // A writer's handle keeps the mailslot, and its name, until the writer is gone.
    writer.reset();
#endif
    EXPECT_FALSE(OpenMailslot(Name("box")));
    // The name is free for a new reader; the old writer does not reach it.
    auto again = CreateMailslotReader(Name("box"));
    ASSERT_TRUE(again);
#ifndef _WIN32
    EXPECT_FALSE(writer->ReaderAlive());
    EXPECT_FALSE(writer->Write("x", 1));
#endif
}

TEST_F(Mailslots, ALiveNameIsRefusedAndFreedByDestruction) {
    auto first = CreateMailslotReader(Name("box"));
    ASSERT_TRUE(first);
    EXPECT_FALSE(CreateMailslotReader(Name("box")));
    auto writer = OpenMailslot(Name("box"));
    ASSERT_TRUE(writer);
    first.reset();
    EXPECT_FALSE(writer->ReaderAlive());
    EXPECT_FALSE(writer->Write("x", 1));
#ifdef _WIN32
    writer.reset();  // its handle keeps the mailslot's name on Windows
#endif
    EXPECT_FALSE(OpenMailslot(Name("box")));
    EXPECT_TRUE(CreateMailslotReader(Name("box")));
}

TEST_F(Mailslots, AnyNameWithoutNulWorksAndStaysInItsFolder) {
#ifdef _WIN32
    // Windows takes a name as a path below \\.\mailslot\ and wants it not empty; the
    // names are this process's own.
    std::vector<std::string> names = {"a/b", "a_b", "#digest-like", "..\\up", "\x82\xa0\x83\x5c sjis",
                                      std::string(200, 'n') + "/x"};
    for (auto& name : names) name = Name(name);
#else
    const std::vector<std::string> names = {
        "", ".", "..", "a/b", "a_b", "../escape", "/abs", "#digest-like", "tab\there",
        "\x82\xa0\x83\x5c sjis", "line\nend", std::string(255, 'n'), std::string(255, '/'),
        std::string(200, 'n') + "/x",
    };
#endif
    std::vector<std::unique_ptr<MailslotReader>> readers;
    for (const auto& name : names) {
        readers.push_back(CreateMailslotReader(name));
        ASSERT_TRUE(readers.back()) << "name '" << name << "'";
    }
    // All held at once: no two names share a mailslot.
    for (size_t i = 0; i < names.size(); ++i) {
        auto writer = OpenMailslot(names[i]);
        ASSERT_TRUE(writer) << "name '" << names[i] << "'";
        const std::string message = "to " + std::to_string(i);
        ASSERT_TRUE(writer->Write(message.data(), message.size()));
    }
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadText(*readers[i], 1000), "to " + std::to_string(i));
#ifndef _WIN32
    EXPECT_NE(access((Base() + "/tavik/escape").c_str(), F_OK), 0);
    EXPECT_NE(access((Base() + "/escape").c_str(), F_OK), 0);
#endif
    EXPECT_FALSE(CreateMailslotReader(std::string(256, 'n')));
    EXPECT_FALSE(OpenMailslot(std::string(256, 'n')));
}

#ifndef _WIN32
// Windows has no such bound (and Wine's writers block after about 100 KB queued): the
// queue and the files a crashed reader leaves behind are this system's.

TEST_F(Mailslots, AStaleSocketFileOfACrashedProcessIsReplaced) {
    // What a killed reader leaves behind: its socket file, bound by nobody, and its lock
    // file, locked by nobody.
    const std::string folder = platform::RuntimeDirectory();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(mkdir((folder + "mailslot").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "mailslot.lock").c_str(), 0700), 0);
    std::ofstream(folder + "mailslot.lock/box").put('\n');
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = folder + "mailslot/box";
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    ASSERT_EQ(access(path.c_str(), F_OK), 0);

    EXPECT_FALSE(OpenMailslot(Name("box")));  // nobody answers on it
    auto reader = CreateMailslotReader(Name("box"));
    ASSERT_TRUE(reader);
    auto writer = OpenMailslot(Name("box"));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->Write("hi", 2));
    EXPECT_EQ(ReadText(*reader), "hi");
}

// What a killed reader leaves behind: a socket file bound by nobody and an unlocked lock file.
void LeaveStaleFiles(const std::string& folder, const std::string& file, bool socketFile, bool lockFile) {
    if (lockFile) std::ofstream(folder + "mailslot.lock/" + file).put('\n');
    if (!socketFile) return;
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = folder + "mailslot/" + file;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Mailslots, StaleFilesAreRemovedAndLiveMailslotsKept) {
    auto live = CreateMailslotReader("live");
    auto digested = CreateMailslotReader("a/b");  // stored under a digest
    ASSERT_TRUE(live && digested);
    const std::string folder = platform::RuntimeDirectory();
    LeaveStaleFiles(folder, "killed", true, true);
    LeaveStaleFiles(folder, "socket-only", true, false);
    LeaveStaleFiles(folder, "lock-only", false, true);
    LeaveStaleFiles(folder, "#0123456789abcdef0123456789abcdef", true, true);
    EXPECT_EQ(platform::RemoveStaleMailslots(), 4u);
    const auto left = FilesIn(folder + "mailslot");
    EXPECT_EQ(left, FilesIn(folder + "mailslot.lock"));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].front(), '#');
    EXPECT_NE(left[0], "#0123456789abcdef0123456789abcdef");
    EXPECT_EQ(left[1], "live");
    for (const char* name : {"live", "a/b"}) {
        auto writer = OpenMailslot(name);
        ASSERT_TRUE(writer) << name;
        ASSERT_TRUE(writer->Write("still", 5));
    }
    EXPECT_EQ(ReadText(*live), "still");
    EXPECT_EQ(ReadText(*digested), "still");
    EXPECT_EQ(platform::RemoveStaleMailslots(), 0u);
}

TEST_F(Mailslots, AFullQueueMakesTheWriterWaitForRoomOrGiveUp) {
    auto reader = CreateMailslotReader(Name("box"));
    auto writer = OpenMailslot(Name("box"));
    ASSERT_TRUE(reader && writer);
    int queued = 0;
    while (queued < 10000 && writer->Write("m", 1, 0)) ++queued;
    ASSERT_LT(queued, 10000) << "the queue never filled";
    EXPECT_FALSE(writer->Write("m", 1, 100));  // bounded: gives up
    // Unbounded: waits until the reader makes room.
    test_support::BlockingCall writing;
    auto drain = std::async(std::launch::async, [&] {
        char c;
        return writing.Blocked() ? reader->Read(&c, 1, 1000) : -1L;
    });
    writing.Enter();
    EXPECT_TRUE(writer->Write("last", 4));
    EXPECT_EQ(drain.get(), 1);
    // A writer waiting for room gives up once the reader is gone.
    test_support::BlockingCall waitingCall;
    auto waiting = std::async(std::launch::async, [&] {
        waitingCall.Enter();
        return writer->Write("m", 1);
    });
    ASSERT_TRUE(waitingCall.Blocked());
    reader.reset();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}

using RuntimeFolder = PrivateRuntimeFolder;

TEST_F(RuntimeFolder, IsPrivateAndRefusedWhenUnsafe) {
    const std::string expected = Base() + "/tavik/";
    EXPECT_EQ(platform::RuntimeDirectory(), expected);
    struct stat st;
    ASSERT_EQ(lstat((Base() + "/tavik").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    chmod((Base() + "/tavik").c_str(), 0755);  // our own, too open: narrowed
    EXPECT_EQ(platform::RuntimeDirectory(), expected);
    ASSERT_EQ(lstat((Base() + "/tavik").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    rmdir((Base() + "/tavik").c_str());
    mkdir((Base() + "/elsewhere").c_str(), 0700);
    ASSERT_EQ(symlink("elsewhere", (Base() + "/tavik").c_str()), 0);
    EXPECT_EQ(platform::RuntimeDirectory(), "");
    EXPECT_FALSE(CreateMailslotReader("box"));
    platform::LockFailure why = platform::LockFailure::Held;
    EXPECT_FALSE(platform::AcquireInstanceLock("TavikLockTest", &why));
    EXPECT_EQ(why, platform::LockFailure::Unsafe);

    // The mailslot folders inside it are checked the same way.
    unlink((Base() + "/tavik").c_str());
    for (const char* sub : {"mailslot", "mailslot.lock"}) {
        ASSERT_EQ(platform::RuntimeDirectory(), expected);
        std::filesystem::remove_all(Base() + "/tavik");
        ASSERT_EQ(platform::RuntimeDirectory(), expected);
        ASSERT_EQ(symlink("../elsewhere", (expected + sub).c_str()), 0);
        EXPECT_FALSE(CreateMailslotReader("box")) << sub;
        EXPECT_FALSE(OpenMailslot("box")) << sub;
        EXPECT_EQ(platform::RemoveStaleMailslots(), 0u);
        EXPECT_TRUE(FilesIn(Base() + "/elsewhere").empty()) << sub;
    }

    std::filesystem::remove_all(Base() + "/tavik");
    std::ofstream(Base() + "/tavik").put('x');
    EXPECT_EQ(platform::RuntimeDirectory(), "");

    if (geteuid() == 0) {  // only root can give a folder away
        unlink((Base() + "/tavik").c_str());
        mkdir((Base() + "/tavik").c_str(), 0700);
        ASSERT_EQ(chown((Base() + "/tavik").c_str(), 12345, 12345), 0);
        EXPECT_EQ(platform::RuntimeDirectory(), "");
    }

    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::RuntimeDirectory(), "/tmp/tavik-" + std::to_string(geteuid()) + "/");
}
#endif  // !_WIN32

}  // namespace
