// The service table in use, the system's table, and the calls of each service header that
// go through the table.
#include "platform/services.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/system_services.h"

namespace platform {

namespace {

std::atomic<const ServiceTable*> current{nullptr};

}  // namespace

const ServiceTable& SystemServices() {
    namespace calls = system_calls;
    static const ServiceTable system = {
        calls::FileStatusOf, calls::ListDirectory, calls::OpenForReading, calls::ReadFile,
        calls::OpenForWriting, calls::WriteFile, calls::FlushFile, calls::CloseFile,
        calls::RenameFile, calls::RemoveFile, calls::MakeDirectory,
        &calls::Sockets(), &calls::Mailslots(), &calls::Timers(), &calls::Power(), &calls::StartAtLogin(),
    };
    return system;
}

const ServiceTable& Services() {
    const ServiceTable* table = current.load(std::memory_order_acquire);
    return table ? *table : SystemServices();
}

void ReplaceServices(const ServiceTable* table) { current.store(table, std::memory_order_release); }

const ServiceTable* Retain(const ServiceTable& table) {
    static std::mutex lock;
    static auto* kept = new std::deque<ServiceTable>;  // lives past static destructors
    std::lock_guard<std::mutex> guard(lock);
    for (const ServiceTable& known : *kept)
        if (known == table) return &known;
    return &kept->emplace_back(table);
}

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

}  // namespace platform
