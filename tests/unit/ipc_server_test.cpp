// The TIPC.M server and TipcClient over real mailslots, with a fake main loop.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/tipc_client.h"
#include "ipc/tipc_server.h"
#include "ipc_fake_main_loop.h"
#include "ipc_runtime_fixture.h"
#include "platform/mailslot.h"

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
    // Too small: fails, and the reply stays queued, so each later Send reads the one
    // before it.
    int32_t rc;
    Reply(client, "long 20", 10, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Reply(client, "first"), std::string(20, 'L'));
    EXPECT_EQ(Reply(client, "second"), "r:first");
    EXPECT_EQ(Commands().front(), "say hello");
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

TEST_F(TipcServerTest, TheQuitTokenEndsTheServerWithAnswer0) {
    auto server = std::make_unique<TipcServer>();
    StartLoop();
    EXPECT_EQ(server->QuitToken().size(), 32u);
    TipcClient client;
    ASSERT_EQ(client.Connect("any"), 0);
    EXPECT_EQ(Reply(client, server->QuitToken().c_str()), "0");
    // The server no longer reads; a Send gives up instead of waiting for ever.
    int32_t rc = 0;
    auto late = std::async(std::launch::async, [&] { return Reply(client, "late", 256, &rc); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.reset();  // Stop with the thread already ended: returns
    ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    late.get();
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(TipcServerTest, StopReleasesAClientWaitingForATickThatNeverComes) {
    auto server = std::make_unique<TipcServer>();
    // No main loop: the command stays handed off.
    TipcClient client;
    ASSERT_EQ(client.Connect("waiting"), 0);
    int32_t rc = 0;
    auto waiting = std::async(std::launch::async, [&] { return Reply(client, "never run", 256, &rc); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto stop = std::async(std::launch::async, [&] { server.reset(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    waiting.get();
    EXPECT_EQ(rc, -1);
    TipcClient after;
    EXPECT_EQ(after.Connect("after"), -1);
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
