// The service table in use, the system's table, and the calls of each service header (and
// of system.h) that go through the table.
#include "platform/services.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/system_services.h"

namespace platform {

namespace {

// Null means that no replacement is installed, and Services then answers the system's table. The
// pointer owns nothing: whoever installs a table keeps it alive while it can still be in use.
std::atomic<const ServiceTable*> current{nullptr};

}  // namespace

const ServiceTable& SystemServices() {
    namespace calls = system_calls;
    // Built on the first call; the language runs this initialization once even when several
    // threads arrive together. The designated names must stay in the member order of ServiceTable,
    // and an entry left out would be a null pointer that fails only when it is called. The object
    // services are stored as addresses, so the objects behind them have to live as long as the
    // table.
    static const ServiceTable system = {
        .fileStatus = calls::FileStatusOf,
        .listDirectory = calls::ListDirectory,
        .openForReading = calls::OpenForReading,
        .readFile = calls::ReadFile,
        .openForWriting = calls::OpenForWriting,
        .writeFile = calls::WriteFile,
        .flushFile = calls::FlushFile,
        .closeFile = calls::CloseFile,
        .renameFile = calls::RenameFile,
        .removeFile = calls::RemoveFile,
        .createDirectory = calls::MakeDirectory,
        .linkStatus = calls::LinkStatusOf,
        .readLink = calls::ReadLink,
        .resolvePath = calls::ResolvePath,
        .startProgram = calls::StartProgram,
        .openDocument = calls::OpenDocument,
        .acquireInstanceLock = calls::AcquireInstanceLock,
        .acquireFileLock = calls::AcquireFileLock,
        .makeOwnerOnly = calls::MakeOwnerOnly,
        .canWriteDirectory = calls::CanWriteDirectory,
        .userBaseFolders = calls::UserBaseFolders,
        .startReadingStandardInput = calls::StartReadingStandardInput,
        .stopReadingStandardInput = calls::StopReadingStandardInput,
        .writeStandardOutput = calls::WriteStandardOutput,
        .watchShutdownSignals = calls::WatchShutdownSignals,
        .milliseconds = calls::Milliseconds,
        .randomBytes = calls::RandomBytes,
        .sockets = &calls::Sockets(),
        .mailslots = &calls::Mailslots(),
        .timers = &calls::Timers(),
        .power = &calls::Power(),
        .startAtLogin = &calls::StartAtLogin(),
        .speech = &calls::SpeechEngines(),
    };
    return system;
}

const ServiceTable& Services() {
    // The acquire pairs with the release in ReplaceServices: a thread that sees a new pointer also
    // sees the entries written to that table before it was installed. The pointer is read once
    // into a local, so a reset to null between the test and the dereference does no harm.
    const ServiceTable* table = current.load(std::memory_order_acquire);
    return table ? *table : SystemServices();
}

// Only the pointer changes. A caller that already holds a reference from Services goes on with the
// old table, so ServiceOverride passes a copy from Retain and not its local one.
void ReplaceServices(const ServiceTable* table) { current.store(table, std::memory_order_release); }

const ServiceTable* Retain(const ServiceTable& table) {
    static std::mutex lock;
    // A deque leaves its elements in place when it grows at the end, so pointers handed out
    // earlier stay valid; a vector would move the tables.
    static auto* kept = new std::deque<ServiceTable>;  // lives past static destructors
    std::lock_guard<std::mutex> guard(lock);
    // Tables are compared entry by entry, as pointers. A hundred overrides that put the same
    // function into the same table add one copy, so the memory grows with the number of different
    // tables, not with the number of overrides.
    for (const ServiceTable& known : *kept)
        if (known == table) return &known;
    return &kept->emplace_back(table);
}

// The table is looked up anew on each call, here and in the functions below, so a replacement
// counts from the next call on. An object that a factory has already made is not exchanged.
SocketFactory& Sockets() { return *Services().sockets; }

std::unique_ptr<MailslotReader> CreateMailslotReader(const std::string& name) {
    return Services().mailslots->CreateReader(name);
}

std::unique_ptr<MailslotWriter> OpenMailslot(const std::string& name) { return Services().mailslots->Open(name); }

size_t RemoveStaleMailslots() { return Services().mailslots->RemoveStale(); }

std::unique_ptr<TimerService> CreateTimerService() { return Services().timers->Create(); }

std::unique_ptr<PowerWatch> WatchPower(PowerCallback onEvent) { return Services().power->Watch(std::move(onEvent)); }

std::string StartAtLoginEntry() { return Services().startAtLogin->Entry(); }

bool StartsAtLogin() { return Services().startAtLogin->Enabled(); }

bool SetStartAtLogin(bool on, std::string* error) { return Services().startAtLogin->Set(on, error); }

std::unique_ptr<SpeechEngine> OpenSpeechEngine(SpeechCallbacks callbacks) {
    return Services().speech->Open(std::move(callbacks));
}

// platform/system.h

uint32_t Milliseconds() { return Services().milliseconds(); }

bool RandomBytes(void* buffer, size_t size) { return Services().randomBytes(buffer, size); }

std::unique_ptr<InstanceLock> AcquireInstanceLock(const std::string& name, LockFailure* why) {
    return Services().acquireInstanceLock(name, why);
}

std::unique_ptr<InstanceLock> AcquireFileLock(const std::string& path, LockFailure* why) {
    return Services().acquireFileLock(path, why);
}

bool StartProgram(const std::string& path, const std::vector<std::string>& argv, int* processId, int* threadId) {
    return Services().startProgram(path, argv, processId, threadId);
}

bool OpenDocument(const std::string& target) { return Services().openDocument(target); }

void WatchShutdownSignals(std::function<void()> onSignal) { Services().watchShutdownSignals(std::move(onSignal)); }

void StartReadingStandardInput(std::function<void(std::string)> onLine, std::function<void()> onEnd) {
    Services().startReadingStandardInput(std::move(onLine), std::move(onEnd));
}

void StopReadingStandardInput() { Services().stopReadingStandardInput(); }

void WriteStandardOutput(const std::string& bytes) { Services().writeStandardOutput(bytes); }

void MakeOwnerOnly(const std::string& path, bool isDirectory) { Services().makeOwnerOnly(path, isDirectory); }

UserFolders UserBaseFolders() { return Services().userBaseFolders(); }

bool CanWriteDirectory(const std::string& path) { return Services().canWriteDirectory(path); }

}  // namespace platform
