// The master-script queue, saynext, reload, sayhttp and wget on the real client and the
// real interpreter, against scripted servers on loopback ports.
#include "net/remote_scripts.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "base/lists.h"
#include "base/text.h"
#include "loopback_http_server.h"
#include "net/http_client.h"
#include "net/master_queue.h"
#include "net/net_host.h"
#include "platform/services.h"
#include "support/clock.h"
#include "support/md5.h"
#include "test_support.h"
#include "test_display.h"

namespace {

using Lines = std::vector<std::string>;

class RemoteScriptsTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        LoadSystemProfile();
    }
    Lines Queue() const { return masterScriptQueue->Entries(); }
    // The say pointer as profile/System.txt holds it for the current master address.
    std::string SavedPointer() {
        const std::string key = "sv_saypointer_" + Md5Hex(CVar(Sv::MasterUrl)) + ",";
        const std::string text = test_support::ReadBytes(Path("profile/System.txt"));
        size_t at = text.find(key);
        if (at == std::string::npos) return "<none>";
        at += key.size();
        return text.substr(at, text.find('\r', at) - at);
    }
};

TEST_F(RemoteScriptsTest, EntriesAreSplitInQuoteModeByTab) {
    struct Case {
        std::string line;
        int32_t id;
        std::string author, script;
    };
    // A field that is no number gives id 0, a missing field gives an empty string and a fourth
    // field is dropped. Quotes shield a tab: 9, 'a<tab>b', c has three fields, and its author
    // keeps the tab without the quotes.
    const Case cases[] = {
        {"12\talice\tHi", 12, "alice", "Hi"},
        {"13\t\tYo", 13, "", "Yo"},
        {"", 0, "", ""},
        {"x\ta\tb", 0, "a", "b"},
        {"7\tbob", 7, "bob", ""},
        {"8\ta\tb\textra", 8, "a", "b"},
        {"9\t'a\tb'\tc", 9, "a\tb", "c"},
        {"10\ta\tsay \\\"hi\\\"", 10, "a", "say \"hi\""},
        {"11\ta\tline\r", 11, "a", "line\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MasterScriptEntry entry = ParseMasterScriptEntry(c.line);
        EXPECT_EQ(entry.id, c.id);
        EXPECT_EQ(entry.author, c.author);
        EXPECT_EQ(entry.script, c.script);
    }
}

TEST_F(RemoteScriptsTest, SayNextSpeaksEachEntryAndSavesThePointerAtOnce) {
    masterScriptQueue->Fill("12\talice\tHi\n13\t\tYo\n");
    // The line feed that ends the list leaves a third, empty entry behind it. The third SayNext
    // below takes that one and the fourth finds the queue really empty; both log the same.
    ASSERT_EQ(Queue(), (Lines{"12\talice\tHi", "13\t\tYo", ""}));
    struct Step {
        Lines log;
        std::string pointer;
        std::string id, author, script;
    };
    // The pointer becomes the spoken id plus one: 12 gives 13, 13 gives 14. An empty entry leaves
    // it at 14 but still resets the three sc_lastmasterleaddata values.
    const Step steps[] = {
        {{"say Hi", " -> Ghost Leader : alice"}, "13", "12", "alice", "Hi"},
        {{"say Yo", " -> Ghost Leader : unknown"}, "14", "13", "", "Yo"},
        {{" -> no Next."}, "14", "0", "", ""},
        {{" -> no Next."}, "14", "0", "", ""},  // an empty queue gives an empty entry
    };
    for (const Step& step : steps) {
        log_.clear();
        SayNext();
        EXPECT_EQ(log_, step.log);
        EXPECT_EQ(CVar(Sv::SayPointer), step.pointer);
        // The profile is read back from disk after each call, so the pointer has to be written
        // before SayNext returns.
        EXPECT_EQ(SavedPointer(), step.pointer == "13" ? "13" : "14");
        std::string value;
        EXPECT_EQ(Run("sc_lastmasterleaddata_id", &value), Lines{" -> sc_lastmasterleaddata_id is '" + step.id + "'"});
        EXPECT_EQ(Run("sc_lastmasterleaddata_author", &value), Lines{" -> sc_lastmasterleaddata_author is '" + step.author + "'"});
        EXPECT_EQ(Run("sc_lastmasterleaddata_script", &value), Lines{" -> sc_lastmasterleaddata_script is '" + step.script + "'"});
    }
    EXPECT_EQ(masterScriptQueue->Count(), 0u);
}

// The queue splits a list as SplitTokens in quote mode does; a line without a script
// (ParseMasterScriptEntry's) is an empty entry. Checked against SplitTokens itself on a
// table of odd lists and on random ones made of the bytes that matter.
TEST(MasterQueueTest, HoldsTheLinesSplitTokensGivesWithoutScriptlessOnes) {
    // The reference result: cut at the first zero byte, split by SplitTokens, then blank the lines
    // without a script. Blanked lines keep their place, so "7\tbob" still counts as one entry and
    // is popped as "".
    auto expected = [](const std::string& list) {
        TextList lines;
        SplitTokens(lines, list.substr(0, list.find('\0')), '\n', true);
        Lines out;
        for (int32_t i = 0; i < lines.Count(); ++i) {
            const std::string line = lines.GetString(i);
            out.push_back(ParseMasterScriptEntry(line).script.empty() ? "" : line);
        }
        return out;
    };
    // Quotes left open across a line feed, byte 0x81 before a separator or the end, a trailing
    // backslash. The explicit length 12 keeps what follows the zero byte, and the literal is split
    // there so that \0 and 2 are not read as one octal escape.
    std::vector<std::string> lists = {
        "", "\n\n\n", "1\ta\tb", "1\ta\tb\n", "7\tbob\n8\ta\tb\textra\n\t\t\n\t\tx",
        "1\ta\t'open\n2\tb\tc'\n3\td\te", "1\ta\tsay \\\"hi\\\"\n2\ta\t\\n", "1\t'a\tb'\tc\r\n",
        "1\ta\t\x81\n2\tb\tc", "1\ta\t\x81", "\x81\t\x81\t\x81\n\t\t\x81'", std::string("1\ta\tb\n\0" "2\ta\tc", 12),
        "1\ta\t\\", "1\ta\t''\n2\ta\t\\'",
    };
    // mt19937 with a fixed seed gives the same numbers on each run, so a list that fails once
    // fails again.
    std::mt19937 random(21);
    // Tab and line feed stand here twice, which makes 4 of the 11 bytes separators and gives more
    // lines that have all three fields.
    const char alphabet[] = {'1', 'a', '\t', '\n', '"', '\'', '\\', '\x81', '\r', '\t', '\n'};
    for (int i = 0; i < 3000; ++i) {
        std::string list(random() % 40, ' ');
        for (char& c : list) c = alphabet[random() % sizeof alphabet];
        lists.push_back(list);
    }
    for (const std::string& list : lists) {
        MasterQueue queue;
        EXPECT_EQ(queue.Fill(list), 0u);
        const Lines want = expected(list);
        ASSERT_EQ(queue.Entries(), want) << list;
        ASSERT_EQ(queue.Count(), want.size()) << list;
        for (const std::string& entry : want) {
            // The old content shows that PopFront overwrites its argument, with an empty entry as
            // well as on an empty queue.
            std::string popped = "stale";
            queue.PopFront(popped);
            ASSERT_EQ(popped, entry) << list;
        }
        std::string after = "stale";
        queue.PopFront(after);
        EXPECT_EQ(after, "");
        EXPECT_EQ(queue.Count(), 0u);
    }
}

// A list past the bound: the queue keeps the first entries, the reload says how many are
// left out, and the entries play in order.
TEST_F(RemoteScriptsTest, AReloadPastTheBoundKeepsTheFirstEntriesAndSaysSo) {
    std::string list;
    list.reserve(kMaxMasterEntries * 10);
    // Each round adds an empty line and a line with a script. The bound counts the scripts alone:
    // the queue ends up with 2 * kMaxMasterEntries entries, and the three rounds past the bound
    // are left out.
    for (size_t i = 0; i < kMaxMasterEntries + 3; ++i) {
        list += "\n";  // empty lines cost nothing and are no entries with a script
        list += std::to_string(i) + "\ta\tx\n";
    }
    LoopbackHttpServer server("HTTP/1.0 200 OK\r\n\r\n" + list);
    SetCVar(Sv::MasterUrl, server.Url("/big"));
    const Lines log = Run("reload");
    ASSERT_EQ(log.size(), 5u);
    // The first four lines are those of an ordinary reload. The text holds the bound as a written
    // number, so it has to change together with kMaxMasterEntries.
    EXPECT_EQ(log[4], " -> The master list holds more than 2000000 scripts; the last 3 are not queued.");
    EXPECT_EQ(masterScriptQueue->Count(), 2 * kMaxMasterEntries);
    log_.clear();
    SayNext();
    SayNext();
    // The list begins with an empty line, so the first SayNext has nothing to say. The second
    // speaks id 0 and moves the pointer to 1.
    EXPECT_EQ(log_, (Lines{" -> no Next.", "say x", " -> Ghost Leader : a"}));
    EXPECT_EQ(CVar(Sv::SayPointer), "1");
    masterScriptQueue->Clear();
}

// The pointer follows the entry spoken last and is no maximum: after 40 it is 41, after 5 it falls
// back to 6.
TEST_F(RemoteScriptsTest, ThePointerAdvancesPastTheIdSpokenWhateverTheOrder) {
    masterScriptQueue->Fill("40\ta\tx\n5\tb\ty");
    SayNext();
    EXPECT_EQ(CVar(Sv::SayPointer), "41");
    SayNext();
    EXPECT_EQ(CVar(Sv::SayPointer), "6");
}

TEST_F(RemoteScriptsTest, ReloadAsksFromThePointerAndReplacesTheQueue) {
    LoopbackHttpServer server("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n12\talice\tHi\r\n13\t\tYo\r\n");
    SetCVar(Sv::MasterUrl, server.Url("/list"));
    SetCVar(Sv::SayPointer, "14");
    masterScriptQueue->PushBack("1\ta\tstale");
    reloadDeadline = 0;
    EXPECT_EQ(Run("reload"), (Lines{" -> Getting Master Script Resource.", " -> Out -> GET /list?st=14 HTTP/1.0",
                                   " -> Waiting Server Response.", " -> In -> HTTP/1.0 200 OK"}));
    EXPECT_EQ(server.Requests().at(0).substr(0, 26), "GET /list?st=14 HTTP/1.0\r\n");
    // CR LF line ends leave a CR at the end of each entry.
    EXPECT_EQ(Queue(), (Lines{"12\talice\tHi\r", "13\t\tYo\r", ""}));
    // The reload sets its deadline 600000 ms ahead. The clock is read again here, after the
    // reload, so 600001 ms from now lies past it, while 590000 leaves ten seconds for a slow run.
    EXPECT_TRUE(DeadlinePassed(TimeGetTime() + 600001, reloadDeadline));
    EXPECT_FALSE(DeadlinePassed(TimeGetTime() + 590000, reloadDeadline));

    // The address is not inspected: "?st=" is appended to a query too. The body counts up to
    // its first zero byte.
    const char withZero[] = "HTTP/1.0 200 OK\r\n\r\n1\ta\tb\n\0" "2\ta\tc";
    // One byte less than sizeof drops the zero that ends the literal but keeps the one inside the
    // body.
    LoopbackHttpServer zero(std::string(withZero, sizeof withZero - 1));
    SetCVar(Sv::MasterUrl, zero.Url("/q?x=1"));
    Run("reload");
    // The pointer is still 14 although the first reload brought 12 and 13: it moves when an entry
    // is spoken, not when a list is fetched.
    EXPECT_EQ(zero.Requests().at(0).substr(0, 24), "GET /q?x=1?st=14 HTTP/1.");
    EXPECT_EQ(Queue(), (Lines{"1\ta\tb", ""}));
}

TEST_F(RemoteScriptsTest, AFailedReloadEmptiesTheQueueAndAnEmptyAddressDoesNothing) {
    uint16_t closedPort;
    {
        // The server lives just long enough to give a port number. It is gone at the end of this
        // block, before the address that uses its port is fetched.
        LoopbackHttpServer gone("");
        closedPort = gone.Port();
    }
    masterScriptQueue->PushBack("1\ta\told");
    SetCVar(Sv::MasterUrl, "http://127.0.0.1:" + std::to_string(closedPort) + "/list");
    EXPECT_EQ(Run("reload"), (Lines{" -> Getting Master Script Resource.", " -> Failure"}));
    EXPECT_EQ(masterScriptQueue->Count(), 0u);
    EXPECT_EQ(Run("saynext"), Lines{" -> no Next."});

    masterScriptQueue->PushBack("2\ta\tkept");
    SetCVar(Sv::MasterUrl, "");
    reloadDeadline = 0;
    EXPECT_EQ(Run("reload"), Lines{});
    EXPECT_EQ(Queue(), Lines{"2\ta\tkept"});
    // With no address there is no fetch and no log line, and the queue stays, yet the next reload
    // is still not due 590 seconds from now.
    EXPECT_FALSE(DeadlinePassed(TimeGetTime() + 590000, reloadDeadline));
}

TEST_F(RemoteScriptsTest, ProxySettingsApplyToEveryFetch) {
    LoopbackHttpServer proxy("HTTP/1.0 200 OK\r\n\r\n");
    Run("sv_proxyhost 127.0.0.1");
    Run("sv_proxyport " + std::to_string(proxy.Port()));
    Run("sv_proxyusername user");
    Run("sv_proxypassword secret");
    // Names under .invalid are reserved and do not resolve, so a 200 answer can only come through
    // the proxy. A proxy is asked with the whole address in the request line, a server with the
    // path alone.
    Lines log = Run("wget http://example.invalid/file");
    EXPECT_EQ(log, (Lines{"Stopping Interupt Thread.", "Getting HTTP Resource.",
                          " -> Out -> GET http://example.invalid/file HTTP/1.0", " -> Waiting Server Response.",
                          " -> In -> HTTP/1.0 200 OK", "Starting Interupt Thread."}));
    EXPECT_NE(proxy.Requests().at(0).find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos);

    // Cleared settings: direct again.
    Run("sv_proxyhost ''");
    // Just the host was cleared; port, user name and password are still set. An empty host is
    // enough to go direct, and the proxy's count of requests stays at one.
    LoopbackHttpServer direct("HTTP/1.0 200 OK\r\n\r\n");
    Run("wget " + direct.Url("/f"));
    EXPECT_EQ(direct.Requests().at(0).substr(0, 17), "GET /f HTTP/1.0\r\n");
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(RemoteScriptsTest, SayHttpLogsItsSixLines) {
    LoopbackHttpServer server("HTTP/1.0 200 OK\r\n\r\nHello\r\nthere");
    EXPECT_EQ(Run("sayhttp " + server.Url("/s")),
              (Lines{"Stopping Interupt Thread.", "Getting Script Resource.", " -> Out -> GET /s HTTP/1.0",
                     " -> Waiting Server Response.", " -> In -> HTTP/1.0 200 OK", "Starting Interupt Thread."}));
    EXPECT_TRUE(formManager->Playing());
    // An address of another scheme fails before a request is logged. The closing line comes all
    // the same, so a failure does not leave the ticks stopped.
    EXPECT_EQ(Run("sayhttp ftp://x/"),
              (Lines{"Stopping Interupt Thread.", "Getting Script Resource.", " -> Failure", "Starting Interupt Thread."}));
}

TEST_F(RemoteScriptsTest, WgetWritesTheBodyExactly) {
    // All 256 byte values and then mixed line ends: the file has to hold the body past its zero
    // byte and with its CR and LF untouched, unlike the list that reload cuts at the first zero.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += "\r\n\n\r";
    LoopbackHttpServer server("HTTP/1.0 200 OK\r\n\r\n" + bytes);
    const std::string file = Path("out.bin");
    Run("wget " + server.Url() + " " + file);
    EXPECT_EQ(test_support::ReadBytes(file), bytes);

    // No name: fetched and logged, nothing written.
    EXPECT_EQ(Run("wget " + server.Url()).size(), 6u);
    EXPECT_EQ(server.Requests().size(), 2u);

    Lines log = Run("wget " + server.Url() + " " + Path("missing/dir/out.bin"));
    // The six lines of a wget plus the complaint, which stands at index 5, in front of "Starting
    // Interupt Thread."
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[5], " -> Cannot write '" + Path("missing/dir/out.bin") + "'; it is left as it was.");
}

// The table's entry is a plain function pointer, which cannot carry state, so the time lies in a
// variable of the namespace.
uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }

TEST_F(RemoteScriptsTest, TheSecondTickSpeaksAndReloadsWhenDue) {
    LoopbackHttpServer server("HTTP/1.0 200 OK\r\n\r\n5\tcarol\tNews\n");
    SetCVar(Sv::MasterUrl, server.Url("/m"));
    fakeNow = 0xFFFF0000u;  // the deadlines wrap past 2^32
    std::optional<platform::ServiceOverride<uint32_t (*)()>> clock;
    clock.emplace(&platform::ServiceTable::milliseconds, FakeClock);
    ScheduleSayNext();  // 3600000 ms
    ScheduleReload();   // 600000 ms
    masterScriptQueue->PushBack("4\tdave\tFirst");
    struct Step {
        uint32_t advance;
        bool pause;
        Lines log;
    };
    // Times from the start: at 601000 ms the reload is due and replaces dave's entry with carol's.
    // At 4201000 both are due, and saynext runs first, so the reload after it already asks from 6,
    // the id 5 just spoken plus one.
    const Step steps[] = {
        {599000, false, {}},
        {2000, false,
         {"Triggered Automatic 'reload'.", " -> Getting Master Script Resource.", " -> Out -> GET /m?st=0 HTTP/1.0",
          " -> Waiting Server Response.", " -> In -> HTTP/1.0 200 OK"}},
        {600000, true, {}},  // paused: due, but nothing runs
        {3000000, false,
         {"Triggered Automatic 'saynext'.", "say News", " -> Ghost Leader : carol", "Triggered Automatic 'reload'.",
          " -> Getting Master Script Resource.", " -> Out -> GET /m?st=6 HTTP/1.0", " -> Waiting Server Response.",
          " -> In -> HTTP/1.0 200 OK"}},
        {1000, false, {}},  // both rescheduled
    };
    for (const Step& step : steps) {
        fakeNow += step.advance;
        paused = step.pause;
        log_.clear();
        RunSecondTick();
        EXPECT_EQ(log_, step.log) << step.advance;
    }
    clock.reset();
    EXPECT_EQ(server.Requests().size(), 2u);
}

// What sayhttp plays, read back from the characters drawn into the balloon.
class SayHttpPlaybackTest : public testing::Test {
protected:
    // The characters speak through the forms manager; no ticks run.
    struct Speaker : NetHost {
        void Say(const std::string& script) override { formManager->Say(script); }
        void StopTicks() override {}
        void StartTicks() override {}
        void SaveSettingsNow() override {}
    };
    void SetUp() override {
        platform::SetCurrentDisplay(&display_);
        formManager = new FormManager;
        httpClient = new HttpClient;
        SetNetServices(nullptr, &speaker_);
    }
    void TearDown() override {
        // Speaker::Say goes through formManager, so the host is taken away before the manager is
        // deleted.
        SetNetServices(nullptr, nullptr);
        delete httpClient;
        httpClient = nullptr;
        delete formManager;
        formManager = nullptr;
        platform::SetCurrentDisplay(nullptr);
    }
    std::string Played() {
        display_.texts.clear();
        // The step limit ends the loop even if playback would not. The texts were cleared before
        // it, so the result holds just what these steps drew.
        for (int step = 0; step < 5000 && formManager->Playing(); ++step) formManager->PlaybackStep();
        std::string text;
        for (const test_display::TextCall& call : display_.texts) text += call.text;
        return text;
    }
    test_display::Display display_;
    Speaker speaker_;
};

TEST_F(SayHttpPlaybackTest, PlaysTheFirst1023BytesWithoutLineBreaksAndTabs) {
    std::string body;
    for (int i = 0; body.size() < 2000; ++i) body += "line " + std::to_string(i) + "\tof the script\r\n";
    body.resize(2000);
    LoopbackHttpServer server("HTTP/1.0 200 OK\r\n\r\n" + body);
    FetchAndSay(server.Url("/s"));
    // Cut first, then strip: line breaks and tabs count towards the 1023 bytes, so the text drawn
    // is shorter than that.
    std::string expected = body.substr(0, 1023);
    for (char c : {'\n', '\r', '\t'}) RemoveChar(expected, c);
    EXPECT_EQ(Played(), expected);

    // The text ends at a zero byte.
    const char withZero[] = "HTTP/1.0 200 OK\r\n\r\nab\0cd";
    LoopbackHttpServer zero(std::string(withZero, sizeof withZero - 1));
    FetchAndSay(zero.Url());
    EXPECT_EQ(Played(), "ab");
}

}  // namespace
