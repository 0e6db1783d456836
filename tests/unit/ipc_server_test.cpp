// The TIPC.M server and TipcClient over real mailslots, with a fake main loop.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ipc/tipc_client.h"
#include "ipc/tipc_server.h"
#include "ipc_fake_main_loop.h"
#include "ipc_runtime_fixture.h"
#include "platform/mailslot.h"
#include "platform/services.h"
#include "support/clock.h"
#include "support/md5.h"
#include "test_support.h"

namespace {

class TipcServerTest : public PrivateRuntimeFolder {
protected:
    // Answers "r:" + command; "empty" answers nothing; "long N" answers N bytes;
    // "slow N" takes N ms.
    static void Answer(const std::string& command, std::string& result) {
        if (command == "empty") {
            result.clear();
        } else if (command.rfind("long ", 0) == 0) {
            result = std::string(std::stoul(command.substr(5)), 'L');
        } else if (command.rfind("slow ", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(command.substr(5))));
            result = "slept";
        } else {
            result = "r:" + command;
        }
    }

    void Record(const std::string& command) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
    }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    FakeMainLoop* StartLoop() {
        loop_ = std::make_unique<FakeMainLoop>([this](const std::string& command, std::string& result) {
            Record(command);
            Answer(command, result);
        });
        return loop_.get();
    }

    HandoffReset reset_;
    std::unique_ptr<FakeMainLoop> loop_;
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

std::string Reply(TipcClient& client, const char* command, uint32_t size = 8192, int32_t* rc = nullptr) {
    std::vector<char> buffer(size + 1, 'G');
    const int32_t got = client.Send(command, buffer.data(), size);
    if (rc) *rc = got;
    if (got != 0) return "<failed>";
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

TEST_F(TipcServerTest, AnswersEachCommandWithItsResult) {
    TipcServer server;
    StartLoop();
    TipcClient client;
    ASSERT_EQ(client.Connect("demo"), 0);
    EXPECT_EQ(Reply(client, "say hello"), "r:say hello");
    EXPECT_EQ(Reply(client, ""), "r:");
    // An empty result is one 0x00 byte: the buffer reads as empty text.
    EXPECT_EQ(Reply(client, "empty"), "");
    // A reply of exactly the buffer's size fills it without a NUL.
    std::vector<char> exact(8, 'G');
    ASSERT_EQ(client.Send("long 8", exact.data(), 8), 0);
    EXPECT_EQ(std::string(exact.data(), 8), "LLLLLLLL");
    // Longer than a mailslot message: cut to 4096 bytes, but it arrives.
    EXPECT_TRUE(Reply(client, "long 10000", 5000) == std::string(4096, 'L'));
    EXPECT_EQ(Commands().front(), "say hello");
}

// Whatever went before, a Send reads its own command's reply: replies nobody read are
// dropped, never handed to a later Send.
TEST_F(TipcServerTest, EachSendReadsItsOwnReplyAfterRepliesNobodyRead) {
    TipcServer server;
    StartLoop();
    TipcClient client;
    ASSERT_EQ(client.Connect("demo"), 0);
    char small[10];
    const struct {
        const char* what;
        std::function<int32_t()> before;
    } cases[] = {
        {"a reply larger than the buffer", [&] { return client.Send("long 20", small, sizeof small); }},
        {"a reply larger than the scratch area", [&] { return client.Send("long 100", nullptr, 0); }},
        {"a request whose reply is not waited for", [&] { return client.Post("posted") == 0 ? -1 : 0; }},
        {"two of them", [&] { return client.Post("one") == 0 && client.Post("two") == 0 ? -1 : 0; }},
        {"a Send whose time ran out", [&] { return client.Send("slow 300", small, sizeof small, 50); }},
        {"Disconnect and Connect under the same name before the reply came",
         [&] {
             client.Post("slow 600");
             client.Disconnect();
             return client.Connect("demo") == 0 ? -1 : 0;
         }},
        {"Disconnect and Connect under another name",
         [&] {
             client.Post("slow 100");
             client.Disconnect();
             return client.Connect("other") == 0 ? -1 : 0;
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.before(), -1) << c.what;
        for (int i = 0; i < 2; ++i) {
            const std::string command = "next " + std::to_string(n++);
            EXPECT_EQ(Reply(client, command.c_str()), "r:" + command) << c.what;
        }
    }
}

TEST_F(TipcServerTest, InterruptEndsAWaitingSendAndTheLateReplyIsDropped) {
    TipcServer server;  // no main loop yet: the command waits
    TipcClient client;
    ASSERT_EQ(client.Connect("waiting"), 0);
    int32_t rc = 0;
    auto waiting = std::async(std::launch::async, [&] { return Reply(client, "late", 256, &rc); });
    ASSERT_TRUE(test_support::WaitFor(CommandPending)) << "Send never got to wait for its reply";
    client.Interrupt(true);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    waiting.get();
    EXPECT_EQ(rc, -1);
    char buffer[16];
    EXPECT_EQ(client.Send("refused while interrupted", buffer, sizeof buffer), -1);
    client.Interrupt(false);
    StartLoop();
    EXPECT_EQ(Reply(client, "next"), "r:next");
    EXPECT_EQ(Commands(), (std::vector<std::string>{"late", "next"}));
}

TEST_F(TipcServerTest, ANameStaysTakenUntilTheReplyOnItsWayHasCome) {
    TipcServer server;
    StartLoop();
    TipcClient client;
    ASSERT_EQ(client.Connect("busy"), 0);
    ASSERT_EQ(client.Post("slow 1500"), 0);
    client.Disconnect();  // waits a little, then keeps the mailslot
    TipcClient rival;
    EXPECT_EQ(rival.Connect("busy"), -1) << "the late reply would reach the rival";
    // Once the reply has come the client lets the name go (it looks at each call).
    EXPECT_TRUE(test_support::WaitFor([&] {
        EXPECT_EQ(client.Connect("elsewhere"), 0);
        return rival.Connect("busy") == 0;
    }));
    EXPECT_EQ(Reply(rival, "mine"), "r:mine");
}

TEST_F(TipcServerTest, ParsesRequestsByTabsAndAnswersTheNamedMailslot) {
    TipcServer server;
    StartLoop();
    auto write = platform::OpenMailslot("Tavik");
    ASSERT_TRUE(write);
    const struct {
        std::string request;
        std::string replyTo;
        std::string command;
    } cases[] = {
        {"app\tsc_version", "app", "sc_version"},
        {"nameonly", "nameonly", ""},
        {"two\tcmd\tignored", "two", "cmd"},
        {std::string("nul\tbefore\0after", 16), "nul", "before"},
        {"quotes\t\"a b\" 'c'", "quotes", "\"a b\" 'c'"},
    };
    for (const auto& c : cases) {
        auto reply = platform::CreateMailslotReader(c.replyTo);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(write->Write(c.request.data(), c.request.size()));
        char buffer[64];
        const long got = reply->Read(buffer, sizeof buffer, 10000);
        ASSERT_GT(got, 0) << c.request;
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "r:" + c.command) << c.request;
    }
}

TEST_F(TipcServerTest, GoesOnServingAfterOversizedRequestsAndVanishedClients) {
    TipcServer server;
    StartLoop();
    auto write = platform::OpenMailslot("Tavik");
    ASSERT_TRUE(write);
    const std::string oversized = "big\t" + std::string(4092, 'x');  // 4096 bytes
    ASSERT_TRUE(write->Write(oversized.data(), oversized.size()));
    // A client that goes away before its answer.
    {
        TipcClient gone;
        ASSERT_EQ(gone.Connect("gone"), 0);
        ASSERT_EQ(gone.Post("slow 100"), 0);
    }
    TipcClient client;
    ASSERT_EQ(client.Connect("stays"), 0);
    EXPECT_EQ(Reply(client, "still here"), "r:still here");
    const auto ran = Commands();
    EXPECT_EQ(ran, (std::vector<std::string>{"slow 100", "still here"}));
}

TEST_F(TipcServerTest, ManyClientsAtOnceEachGetTheirOwnAnswersInOrder) {
    TipcServer server;
    StartLoop();
    constexpr int kClients = 8, kEach = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            TipcClient client;
            const std::string name = "client " + std::to_string(c);
            if (client.Connect(name.c_str()) != 0) {
                wrong += kEach;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                const std::string command = name + " #" + std::to_string(i);
                if (Reply(client, command.c_str()) != "r:" + command) ++wrong;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Commands().size(), static_cast<size_t>(kClients * kEach));
}

TEST_F(TipcServerTest, ClientCallsOutOfOrderFailAtOnce) {
    TipcClient client;
    char buffer[16];
    EXPECT_EQ(client.Send("x", buffer, sizeof buffer), -1);  // never connected
    EXPECT_EQ(client.Connect("early"), -1);                   // no server
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(platform::CreateMailslotReader("early")) << "a failed Connect keeps the name";

    TipcServer server;
    StartLoop();
    EXPECT_EQ(client.Connect("bad\tname"), -1);
    EXPECT_EQ(client.Connect(std::string(256, 'n').c_str()), -1);
    EXPECT_EQ(client.Connect("twice"), 0);
    EXPECT_EQ(client.Connect("twice"), 0);  // disconnects first
    EXPECT_EQ(Reply(client, "ok"), "r:ok");
    // "twice", TAB, command: 4095 bytes are the most the server takes.
    const std::string largest(4095 - 6, 'c');
    EXPECT_EQ(Reply(client, largest.c_str()), "r:" + largest);
    EXPECT_EQ(client.Send((largest + "c").c_str(), buffer, sizeof buffer), -1);
    TipcClient rival;
    EXPECT_EQ(rival.Connect("twice"), -1);  // the name is in use
    EXPECT_EQ(client.Disconnect(), 0);
    EXPECT_EQ(client.Disconnect(), 0);
    EXPECT_EQ(client.Send("x", buffer, sizeof buffer), -1);
    EXPECT_EQ(rival.Connect("twice"), 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"ok", largest}));
}

TEST_F(TipcServerTest, ALongCommandIsWaitedFor) {
    TipcServer server;
    StartLoop();
    TipcClient client;
    ASSERT_EQ(client.Connect("patient"), 0);
    EXPECT_EQ(Reply(client, "slow 1500"), "slept");
}

uint32_t StoppedClock() { return 123456; }

TEST_F(TipcServerTest, TheQuitTokenIsRandomAndEndsTheServerWithAnswer0) {
    std::optional<platform::ServiceOverride<uint32_t (*)()>> clock;
    clock.emplace(&platform::ServiceTable::milliseconds, &StoppedClock);  // the same time for both servers
    std::string first;
    {
        TipcServer server;
        first = server.QuitToken();
    }
    auto server = std::make_unique<TipcServer>();
    clock.reset();
    const std::string token = server->QuitToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_NE(token, first);
    EXPECT_NE(token, Md5Hex(std::to_string(StoppedClock())));
    StartLoop();
    TipcClient client;
    ASSERT_EQ(client.Connect("any"), 0);
    EXPECT_EQ(Reply(client, token.c_str()), "0");
    // The thread has ended and closed the mailslot: a Send gives up at once, as when
    // tavik has gone, and nobody can connect.
    int32_t rc = 0;
    auto late = std::async(std::launch::async, [&] { return Reply(client, "late", 256, &rc); });
    ASSERT_EQ(late.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    late.get();
    EXPECT_EQ(rc, -1);
#ifndef _WIN32  // on Windows the connected client's handle keeps the mailslot open to others
    TipcClient after;
    EXPECT_EQ(after.Connect("after"), -1);
#endif
    server.reset();  // Stop with the thread already ended: returns
    EXPECT_TRUE(Commands().empty());
}

TEST_F(TipcServerTest, RequestsNamingTheServerItselfAreDropped) {
    TipcServer server;
    StartLoop();
    auto write = platform::OpenMailslot("Tavik");
    ASSERT_TRUE(write);
    // Answered, the reply would come back as a request of its own, and so on.
    const std::string request = "Tavik\tTavik\tloop";
    ASSERT_TRUE(write->Write(request.data(), request.size()));
    TipcClient client;
    ASSERT_EQ(client.Connect("honest"), 0);
    EXPECT_EQ(Reply(client, "after"), "r:after");
    // An answer to the dropped request would have been queued before this one.
    EXPECT_EQ(Reply(client, "last"), "r:last");
    EXPECT_EQ(Commands(), (std::vector<std::string>{"after", "last"}));
}

TEST_F(TipcServerTest, AReplyThatCannotGoOutAtOnceIsDropped) {
    TipcServer server;
    StartLoop();
    // A client that never reads: its queue is full.
    auto hog = platform::CreateMailslotReader("hog");
    auto fill = platform::OpenMailslot("hog");
    ASSERT_TRUE(hog && fill);
    int queued = 0;
    while (queued < 10000 && fill->Write("m", 1, 0)) ++queued;
    ASSERT_LT(queued, 10000);
    auto write = platform::OpenMailslot("Tavik");
    ASSERT_TRUE(write);
    constexpr int kUnread = 5;
    for (int i = 0; i < kUnread; ++i) ASSERT_TRUE(write->Write("hog\tunread", 10));
    // Waiting for room, the server would keep the next client a second per unread reply.
    TipcClient client;
    ASSERT_EQ(client.Connect("honest"), 0);
    std::vector<char> buffer(64);
    ASSERT_EQ(client.Send("next", buffer.data(), buffer.size(), kUnread * 1000 - 1000), 0);
    EXPECT_STREQ(buffer.data(), "r:next");
    EXPECT_EQ(Commands().size(), static_cast<size_t>(kUnread + 1));
}

TEST_F(TipcServerTest, StopReleasesAClientWaitingForATickThatNeverComes) {
    auto server = std::make_unique<TipcServer>();
    // No main loop: the command stays handed off.
    TipcClient client;
    ASSERT_EQ(client.Connect("waiting"), 0);
    int32_t rc = 0;
    auto waiting = std::async(std::launch::async, [&] { return Reply(client, "never run", 256, &rc); });
    ASSERT_TRUE(test_support::WaitFor(CommandPending)) << "the command never reached the hand-off";
    auto stop = std::async(std::launch::async, [&] { server.reset(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    waiting.get();
    EXPECT_EQ(rc, -1);
#ifndef _WIN32  // on Windows the connected client's handle keeps the mailslot open to others
    TipcClient after;
    EXPECT_EQ(after.Connect("after"), -1);
#endif
}

TEST_F(TipcServerTest, AServerWithoutItsMailslotStopsWithoutTouchingTheHolder) {
    auto holder = platform::CreateMailslotReader("Tavik");
    ASSERT_TRUE(holder);
    auto stop = std::async(std::launch::async, [] { TipcServer server; });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    char buffer[64];
    EXPECT_EQ(holder->Read(buffer, sizeof buffer, 100), platform::MailslotReader::kReadTimeout);
}

}  // namespace
