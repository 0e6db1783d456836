// The table of the system's calls: an entry replaced by its name is what the program's own
// code then calls, until the override ends. A profile whose read breaks off, a listing of the
// profile folder that breaks off, mailslots kept in memory, a timer service that fires when
// the test says so and a start at login of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "base/profile_file.h"
#include "display/form.h"
#include "ipc/tipc_client.h"
#include "ipc/tipc_server.h"
#include "ipc_fake_main_loop.h"
#include "ipc_runtime_fixture.h"
#include "platform/services.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::ServiceOverride;
using platform::ServiceTable;
using platform::SystemServices;
using Lines = std::vector<std::string>;

TEST(ServiceTableTest, AnOverrideEndsWithTheTableBeforeItInUseAgain) {
    // Lambdas without captures become plain function pointers, which is what the table holds. The
    // unary plus below makes that conversion so that they can be compared with an entry.
    auto never = [](const char*) { return platform::kNoFile; };
    auto nothing = [](const char*) { return platform::FileStatus{}; };
    EXPECT_EQ(&platform::Services(), &SystemServices());
    const ServiceTable* first = nullptr;
    {
        ServiceOverride reads(&ServiceTable::openForReading, never);
        // An override puts another table in use rather than changing the present one. The address
        // noted here must come back when the inner override ends, and the system's own table when
        // this one does.
        first = &platform::Services();
        EXPECT_EQ(&reads.Previous(), &SystemServices());
        {
            ServiceOverride status(&ServiceTable::fileStatus, nothing);
            EXPECT_EQ(platform::Services().openForReading, +never) << "the outer override stays";
            EXPECT_EQ(platform::Services().fileStatus, +nothing);
            EXPECT_EQ(&status.Previous(), first);
        }
        EXPECT_EQ(&platform::Services(), first);
        EXPECT_EQ(platform::Services().fileStatus, SystemServices().fileStatus);
    }
    EXPECT_EQ(&platform::Services(), &SystemServices());
    // The same override again shares the table kept for the first: overrides in a loop do
    // not add up.
    ServiceOverride again(&ServiceTable::openForReading, never);
    EXPECT_EQ(&platform::Services(), first);
}

// ---- Reads and listings of profile files

// The read of one file (named by its end) breaks off after `readable` bytes; every other
// read is the system's.
std::string brokenFile;
uint64_t readable = 0;
platform::FileHandle brokenHandle = platform::kNoFile;

// Notes the handle if the path ends in brokenFile; the length is compared first, since the
// subtraction would wrap for a shorter path. The file is opened through SystemServices(), because
// Services() would lead back into this function.
platform::FileHandle OpenNotingTheBrokenFile(const char* path) {
    const platform::FileHandle file = SystemServices().openForReading(path);
    const std::string name(path);
    if (name.size() >= brokenFile.size() && name.compare(name.size() - brokenFile.size(), brokenFile.size(), brokenFile) == 0)
        brokenHandle = file;
    return file;
}

long ReadBreakingOff(platform::FileHandle file, void* buffer, size_t size, uint64_t offset) {
    if (file != brokenHandle) return SystemServices().readFile(file, buffer, size, offset);
    if (offset >= readable) return -1;  // as a disk that fails there
    // The read is cut at the break, so the bytes before it still arrive and the next read fails.
    // With readable at 5, a read from 0 gives 5 bytes and one from 5 gives -1.
    return SystemServices().readFile(file, buffer, std::min<uint64_t>(size, readable - offset), offset);
}

class ServicesTest : public AppFixture {};

TEST_F(ServicesTest, AProfileWhoseReadBreaksOffIsToldAndNeverSavedOver) {
    const std::string path = Path("profile/Probe.txt");
    const std::string bytes = "a,1\r\nb,2\r\nc,3\r\n";
    struct Case {
        uint64_t readable;
        Lines keys;  // those read before the read broke off
    };
    // Each line is 5 bytes long. 5 bytes hold the whole of a; 12 hold a, b and the start "c,",
    // whose value is still missing, so c is not among the keys.
    const Case cases[] = {{0, {}}, {5, {"a"}}, {12, {"a", "b"}}};
    ServiceOverride opens(&ServiceTable::openForReading, OpenNotingTheBrokenFile);
    ServiceOverride reads(&ServiceTable::readFile, ReadBreakingOff);
    brokenFile = test_support::Native("/profile/Probe.txt");
    for (const Case& c : cases) {
        test_support::WriteBytes(path, bytes);
        readable = c.readable;
        log_.clear();
        {
            ProfileFile profile(path);
            Lines keys;
            for (const char* key : {"a", "b", "c"}) {
                std::string value;
                profile.Get(key, value, "");
                if (!value.empty()) keys.push_back(key);
            }
            EXPECT_EQ(keys, c.keys) << c.readable;
            // A change is made so that there is something to save. Save and the destructor both
            // leave the file alone, and the log holds the message once for the two of them.
            profile.SetText("d", "4");
            profile.Save();
        }  // and once more as it is destroyed
        EXPECT_EQ(log_, Lines{" -> Profile '" + path + "' could not be read to its end; it is left unchanged."})
            << c.readable;
        EXPECT_EQ(test_support::ReadBytes(path), bytes) << "nothing is lost: " << c.readable;
    }
    // No offset reaches this limit, so the broken handle reads as any other and the new line is
    // appended on saving.
    readable = UINT64_MAX;  // read to its end: the profile saves as ever
    log_.clear();
    {
        ProfileFile profile(path);
        profile.SetText("d", "4");
    }
    EXPECT_EQ(log_, Lines{});
    EXPECT_EQ(test_support::ReadBytes(path), bytes + "d,4\r\n");
    // The system may give the value of a closed handle to another file, which ReadBreakingOff
    // would then take for the broken one.
    brokenHandle = platform::kNoFile;
}

TEST_F(ServicesTest, UnfinishedSavesAreRemovedAsFarAsTheFolderCouldBeListed) {
    const std::string kept = Path("profile/System.txt.0123456789abcdef~");
    const std::string removed = Path("profile/Probe.txt.fedcba9876543210~");
    test_support::WriteBytes(kept, "x");
    test_support::WriteBytes(removed, "x");
    // Static, because the lambda below has to become a plain function pointer and so cannot
    // capture a local. It is cleared next, as it would keep its content if the test ran again in
    // the same process.
    static std::vector<std::string> listed;
    listed.clear();
    // The listing breaks off after the entries of Probe.txt.
    ServiceOverride listing(&ServiceTable::listDirectory, [](const char* path, std::vector<platform::DirectoryEntry>& entries) {
        listed.push_back(path);
        SystemServices().listDirectory(path, entries);
        // The entries are fetched in full and thinned out to those that begin with "Probe".
        // Together with the result false this looks like a listing that stopped early.
        std::erase_if(entries, [](const platform::DirectoryEntry& entry) { return entry.name.rfind("Probe", 0) != 0; });
        return false;
    });
    // One file is removed although the listing reports failure: what was listed is still worked
    // through.
    EXPECT_EQ(ProfileFile::RemoveUnfinishedSaves("profile"), 1);
    EXPECT_EQ(listed, Lines{Path("profile")});
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_TRUE(fs::exists(kept)) << "not listed, so left for the next start";
}

// ---- Timers

// Timers that fire when the test runs their callbacks, from a thread of the test's own as a
// timer thread would.
class ManualTimers : public platform::TimerService {
public:
    // Both kinds are kept alike. A one-shot timer is not dropped after it fires, so Fire can run
    // it again until Kill or Shutdown removes it.
    uint32_t StartPeriodic(uint32_t periodMs, Callback callback) override { return Add(periodMs, std::move(callback)); }
    uint32_t StartOneShot(uint32_t delayMs, Callback callback) override { return Add(delayMs, std::move(callback)); }
    void Kill(uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Just the callback goes. The entry in started_ stays, so Started() also tells of timers
        // that were killed.
        callbacks_.erase(id);
    }
    void SetPaused(uint32_t, bool) override {}
    void Shutdown() override {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.clear();
    }
    // Runs the timer's callback on a thread of its own; false when there is no such timer.
    bool Fire(uint32_t id) {
        Callback callback;
        {
            // The callback is copied under the lock and run after it is released. It can therefore
            // start or kill timers here without blocking on the mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = callbacks_.find(id);
            if (found == callbacks_.end()) return false;
            callback = found->second;
        }
        // Joined at once, so what the callback does on its thread is done when Fire returns.
        std::thread(callback).join();
        return true;
    }
    // The timers started, by ID: their period or delay.
    std::map<uint32_t, uint32_t> Started() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }

private:
    uint32_t Add(uint32_t ms, Callback callback) {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_[next_] = std::move(callback);
        started_[next_] = ms;
        // IDs count up from 1 and are not given out twice; 0 is no timer's ID.
        return next_++;
    }
    std::mutex mutex_;
    uint32_t next_ = 1;
    std::map<uint32_t, Callback> callbacks_;
    std::map<uint32_t, uint32_t> started_;
};

class ManualTimerFactory : public platform::TimerFactory {
public:
    std::unique_ptr<platform::TimerService> Create() override {
        auto timers = std::make_unique<ManualTimers>();
        // The caller owns the service. The pointer kept here is good just as long as that owner
        // keeps it.
        made.push_back(timers.get());
        return timers;
    }
    std::vector<ManualTimers*> made;
};

// The program started with the table's timers in place.
class ManualTimersTest : public AppFixture {
protected:
    void SetUp() override {
        // The override comes before the base set-up, because the program takes its timer service
        // from the table while it starts. TearDown goes the other way round, so the program is
        // gone before the entry changes back.
        timersInUse_.emplace(&ServiceTable::timers, &factory_);
        AppFixture::SetUp();
    }
    void TearDown() override {
        AppFixture::TearDown();
        timersInUse_.reset();
    }
    ManualTimerFactory factory_;
    std::optional<ServiceOverride<platform::TimerFactory*>> timersInUse_;
};

TEST_F(ManualTimersTest, TheProgramsTimersAreTheTablesAndAFormHidesWhenItsTimerFires) {
    ASSERT_EQ(factory_.made.size(), 1u);
    ManualTimers& timers = *factory_.made[0];
    EXPECT_EQ(&program_->Timers(), &timers);
    Form form("Probe", platform::WindowProc{}, 100, 100, 0, 0, nullptr, false);
    form.ShowNoActivate();
    form.StartHideTimer(8000);
    const auto started = timers.Started();
    // Started() holds all timers ever started, so a count of one shows that starting the program
    // asked for none from this service.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.begin()->second, 8000u);
    auto* display = static_cast<test_display::Display*>(display_);
    display->ProcessPending();
    EXPECT_TRUE(form.IsVisible()) << "nothing hides it before its timer fires";
    ASSERT_TRUE(timers.Fire(started.begin()->first));
    // The callback ran on another thread; the display's pending work is run before the form is
    // looked at.
    display->ProcessPending();
    EXPECT_FALSE(form.IsVisible());
}

// ---- Start at login

class FakeStartAtLogin : public platform::StartAtLoginService {
public:
    std::string Entry() override { return "the test's entry"; }
    bool Enabled() override { return on; }
    bool Set(bool wanted, std::string* error) override {
        // A refusal leaves the state as it was and hands out its reason if the caller passed a
        // place for it.
        if (!refusal.empty()) {
            if (error) *error = refusal;
            return false;
        }
        on = wanted;
        return true;
    }
    bool on = false;
    std::string refusal;
};

TEST_F(ServicesTest, StartAtLoginIsTheTablesService) {
    FakeStartAtLogin fake;
    ServiceOverride startAtLogin(&ServiceTable::startAtLogin, &fake);
    struct Case {
        std::string command;
        std::string refusal;
        Lines logged;
        bool on;  // afterwards
    };
    // The cases share one fake and run in order. The third is refused, and it is still on because
    // the second left it so.
    const Case cases[] = {
        {"startatlogin", "", {" -> Start at login: on, 'the test's entry'."}, true},
        {"startatlogin 1", "", {" -> Start at login: on, 'the test's entry'."}, true},
        {"startatlogin", "no room", {" -> Start at login cannot be changed: no room."}, true},
        {"startatlogin 0", "", {" -> Start at login: off."}, false},
    };
    for (const Case& c : cases) {
        fake.refusal = c.refusal;
        EXPECT_EQ(Run(c.command), c.logged) << c.command;
        EXPECT_EQ(fake.on, c.on) << c.command;
        std::string result;
        Run("sc_startatlogin", &result);
        EXPECT_EQ(result, c.on ? "1" : "0") << c.command;
    }
}

// ---- Mailslots

// Mailslots inside the process: a box of messages per name, read by the one reader that
// holds the name.
class MemoryMailslots : public platform::MailslotFactory {
    // Shared by the reader and its writers, so a writer that outlives the reader still has a box
    // to look at and finds it closed. The mutex guards both the messages and the flag.
    struct Box {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> messages;
        bool closed = false;
    };

    class Reader : public platform::MailslotReader {
    public:
        Reader(MemoryMailslots& owner, std::string name, std::shared_ptr<Box> box)
            : owner_(owner), name_(std::move(name)), box_(std::move(box)) {}
        ~Reader() override {
            // Closing first wakes a waiting Read and makes writers fail; then the name is given up
            // and a new reader can take it.
            Close();
            owner_.Forget(name_, box_);
        }
        long Read(void* buffer, size_t size, int timeoutMs, size_t* needed,
                  std::unique_ptr<platform::MailslotWriter>* returnPath) override {
            if (returnPath) returnPath->reset();  // no way back: the answer goes by name
            std::unique_lock<std::mutex> lock(box_->mutex);
            auto ready = [&] { return box_->closed || !box_->messages.empty(); };
            if (timeoutMs < 0) box_->changed.wait(lock, ready);
            else if (!box_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return kReadTimeout;
            // Checked before the messages, so whatever is still queued at Close is not delivered.
            if (box_->closed) return kReadClosed;
            const std::string& message = box_->messages.front();
            // The message stays at the front, so the caller can come back with a buffer of the
            // size given in needed.
            if (size < message.size()) {
                if (needed) *needed = message.size();
                return kReadTooSmall;
            }
            std::memcpy(buffer, message.data(), message.size());
            // The size is taken before the pop, since message refers to the front element and is
            // gone after it.
            const long got = static_cast<long>(message.size());
            box_->messages.pop_front();
            return got;
        }
        void Close() override {
            std::lock_guard<std::mutex> lock(box_->mutex);
            box_->closed = true;
            box_->changed.notify_all();
        }

    private:
        // The destructor calls back into the factory, so the factory has to outlive its readers.
        MemoryMailslots& owner_;
        const std::string name_;
        const std::shared_ptr<Box> box_;
    };

    class Writer : public platform::MailslotWriter {
    public:
        explicit Writer(std::shared_ptr<Box> box) : box_(std::move(box)) {}
        bool Write(const void* bytes, size_t size, int, platform::MailslotReader*) override {
            // The timeout and the reader for answers are not used: the box has no limit, so a
            // write does not wait for room. Too long a message or a closed box makes it fail at
            // once.
            if (size > platform::kMailslotMaxMessage) return false;
            std::lock_guard<std::mutex> lock(box_->mutex);
            if (box_->closed) return false;
            box_->messages.emplace_back(static_cast<const char*>(bytes), size);
            box_->changed.notify_all();
            return true;
        }
        bool ReaderAlive() override {
            std::lock_guard<std::mutex> lock(box_->mutex);
            return !box_->closed;
        }

    private:
        const std::shared_ptr<Box> box_;
    };

public:
    std::unique_ptr<platform::MailslotReader> CreateReader(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Noted before the name is checked, so Created() lists refused attempts too.
        created_.push_back(name);
        std::shared_ptr<Box>& box = boxes_[name];
        if (box) return nullptr;  // a live reader holds the name
        box = std::make_shared<Box>();
        return std::make_unique<Reader>(*this, name, box);
    }
    std::unique_ptr<platform::MailslotWriter> Open(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = boxes_.find(name);
        if (found == boxes_.end() || !found->second) return nullptr;
        return std::make_unique<Writer>(found->second);
    }
    size_t RemoveStale() override { return 0; }

    // The names readers were asked for, in order.
    Lines Created() {
        std::lock_guard<std::mutex> lock(mutex_);
        return created_;
    }

private:
    void Forget(const std::string& name, const std::shared_ptr<Box>& box) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = boxes_.find(name);
        // The entry goes only if it still holds this reader's own box. The box's mutex was
        // released in Close, so it is not held together with mutex_.
        if (found != boxes_.end() && found->second == box) boxes_.erase(found);
    }

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Box>> boxes_;
    Lines created_;
};

class MemoryMailslotsTest : public PrivateRuntimeFolder {};

TEST_F(MemoryMailslotsTest, TheTipcServerAndItsClientsMeetInTheTablesMailslots) {
    MemoryMailslots mailslots;
    ServiceOverride inUse(&ServiceTable::mailslots, &mailslots);
    HandoffReset reset;
    {
        // The block ends the server, the loop and the client while the override and the mailslots
        // they use are still there.
        TipcServer server;
        FakeMainLoop loop([](const std::string& command, std::string& result) { result = "r:" + command; });
        TipcClient client;
        ASSERT_EQ(client.Connect("demo"), 0);
        char reply[64] = {};
        // One byte less than the buffer, which starts out all zeros, so the reply ends in a zero
        // for the comparison below.
        ASSERT_EQ(client.Send("say hello", reply, sizeof reply - 1), 0);
        EXPECT_STREQ(reply, "r:say hello");
        // The first client is still connected and its reader holds "demo", so a second one under
        // that name is turned away.
        EXPECT_NE(TipcClient().Connect("demo"), 0) << "the name is held";
    }
    const Lines created = mailslots.Created();
    ASSERT_GE(created.size(), 3u);
    EXPECT_EQ(created[0], "Tavik");
    EXPECT_EQ(created[1], "demo");
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(Base() + "/tavik")) << "nothing reached the system's mailslots";
#endif
}

}  // namespace
