// Mailslots on Windows: the system's own, "\\.\mailslot\" followed by the name byte for
// byte. A read takes the whole next message into a buffer of the largest size first, so
// that a caller's buffer that is too small leaves it waiting for the next call on every
// system (Wine would cut it short). Reads wait in slices of at most 50 ms, so that Close
// releases a waiting reader within one slice; a reader with nothing queued is woken at once.
// The mailslot itself goes with Close, once no read uses it any more; but a writer's handle
// keeps it, and its name, until that is closed too. So a reader also holds a named event
// while it lives, which a writer that saw it asks instead (a reader of another program
// without one is asked by opening its mailslot).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/deadline.h"
#include "platform/mailslot.h"
#include "platform/system_services.h"

namespace platform {

namespace {

constexpr int kSliceMs = 50;

std::string SystemName(const std::string& name) { return "\\\\.\\mailslot\\" + name; }

// The name of the event that tells a reader of `name` alive: a digest (64-bit FNV-1a) of
// it, so that any name fits and none makes a namespace.
std::string LifeEventName(const std::string& name) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char text[40];
    std::snprintf(text, sizeof text, "Local\\tavik-mailslot-%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Whether the reader's event is there; false also when the system cannot tell.
bool LifeEventExists(const std::string& name) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, LifeEventName(name).c_str());
    if (!event) return false;
    CloseHandle(event);
    return true;
}

HANDLE OpenForWriting(const std::string& name) {
    return CreateFileA(SystemName(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

class Win32MailslotReader final : public MailslotReader {
public:
    Win32MailslotReader(HANDLE slot, std::string name) : slot_(slot), name_(std::move(name)) {
        life_ = CreateEventA(nullptr, TRUE, FALSE, LifeEventName(name_).c_str());
    }
    ~Win32MailslotReader() override {
        if (slot_ != INVALID_HANDLE_VALUE) CloseHandle(slot_);
        if (life_) CloseHandle(life_);
    }

    // Messages carry no way back here: the reply goes to whoever has the name.
    long Read(void* buffer, size_t size, int timeoutMs, size_t* needed,
              std::unique_ptr<MailslotWriter>* returnPath) override {
        if (returnPath != nullptr) returnPath->reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (slot_ == INVALID_HANDLE_VALUE) return kReadClosed;
            ++reading_;
        }
        const long result = ReadOpen(buffer, size, timeoutMs, needed);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--reading_ == 0 && closed_) CloseSlotLocked();
        return result;
    }

    void Close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_.exchange(true)) return;
        if (life_) CloseHandle(life_);  // writers see the reader gone at once
        life_ = nullptr;
        if (reading_ == 0) {
            CloseSlotLocked();
            return;
        }
        // Wake a read waiting on an empty queue with an empty message. Never while messages
        // are queued: a full queue could make the write wait; the slice ends that read soon.
        DWORD next = 0, count = 0;
        if (GetMailslotInfo(slot_, nullptr, &next, &count, nullptr) && count == 0) {
            HANDLE self = CreateFileA(SystemName(name_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            if (self != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(self, "", 0, &written, nullptr);
                CloseHandle(self);
            }
        }
    }

private:
    void CloseSlotLocked() {
        if (slot_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(slot_);  // the last handle of the reader: the name is free
        slot_ = INVALID_HANDLE_VALUE;
    }

    long ReadOpen(void* buffer, size_t size, int timeoutMs, size_t* needed) {
        const Deadline deadline(timeoutMs);
        for (;;) {
            if (closed_) return kReadClosed;
            if (hasPending_) {
                if (pending_.size() > size) {
                    if (needed) *needed = pending_.size();
                    return kReadTooSmall;
                }
                if (!pending_.empty()) std::memcpy(buffer, pending_.data(), pending_.size());
                hasPending_ = false;
                return static_cast<long>(pending_.size());
            }
            const int slice = deadline.Slice(kSliceMs);
            SetMailslotInfo(slot_, static_cast<DWORD>(slice));
            DWORD got = 0;
            const bool read = ReadFile(slot_, message_, sizeof message_, &got, nullptr);
            // Wine takes an empty message off the queue with a failed read (ERROR_BROKEN_PIPE).
            if (read || GetLastError() == ERROR_BROKEN_PIPE) {
                if (!read) got = 0;
                if (closed_) return kReadClosed;
                pending_.assign(message_, got);
                hasPending_ = true;
                continue;
            }
            if (GetLastError() != ERROR_SEM_TIMEOUT) return kReadClosed;
            if (deadline.Remaining() == 0) return closed_ ? kReadClosed : kReadTimeout;
        }
    }

    std::mutex mutex_;  // guards slot_, life_ and reading_
    HANDLE slot_;
    HANDLE life_ = nullptr;
    int reading_ = 0;   // calls of Read under way
    std::string name_;
    std::atomic<bool> closed_{false};
    char message_[kMailslotMaxMessage];
    std::string pending_;  // the message taken off the queue that the caller has not had yet
    bool hasPending_ = false;
};

class Win32MailslotWriter final : public MailslotWriter {
public:
    Win32MailslotWriter(HANDLE slot, std::string name)
        : slot_(slot), name_(std::move(name)), knowsLife_(LifeEventExists(name_)) {
        done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Win32MailslotWriter() override {
        CloseHandle(slot_);
        if (done_) CloseHandle(done_);
    }

    bool Write(const void* bytes, size_t size, int timeoutMs, MailslotReader*) override {
        if (size > kMailslotMaxMessage || !done_ || (knowsLife_ && !LifeEventExists(name_))) return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = done_;
        ResetEvent(done_);
        DWORD written = 0;
        if (WriteFile(slot_, bytes, static_cast<DWORD>(size), &written, &overlapped)) return written == size;
        if (GetLastError() != ERROR_IO_PENDING) return false;
        // The reader's queue is full: wait for room, at most timeoutMs, while the reader lives.
        const Deadline deadline(timeoutMs);
        for (;;) {
            const DWORD waited = WaitForSingleObject(done_, static_cast<DWORD>(deadline.Slice(kSliceMs)));
            if (waited == WAIT_OBJECT_0) break;
            if (waited != WAIT_TIMEOUT || deadline.Remaining() == 0 || !ReaderAlive()) {
                CancelIo(slot_);
                GetOverlappedResult(slot_, &overlapped, &written, TRUE);
                return false;
            }
        }
        return GetOverlappedResult(slot_, &overlapped, &written, FALSE) && written == size;
    }

    bool ReaderAlive() override {
        if (knowsLife_) return LifeEventExists(name_);
        HANDLE probe = OpenForWriting(name_);
        if (probe == INVALID_HANDLE_VALUE) return false;
        CloseHandle(probe);
        return true;
    }

private:
    HANDLE slot_;
    std::string name_;
    bool knowsLife_;  // the reader had its event when this writer opened the mailslot
    HANDLE done_ = nullptr;
};

}  // namespace

static std::unique_ptr<MailslotReader> MakeReader(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name.size() > 255) return nullptr;
    // A mailslot whose reader has gone lives on while a writer still holds it: a writer
    // that is about to let go (the other end of a reply just sent) is given a moment.
    HANDLE slot = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 20; ++tries) {
        slot = CreateMailslotA(SystemName(name).c_str(), kMailslotMaxMessage, MAILSLOT_WAIT_FOREVER, nullptr);
        if (slot != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ALREADY_EXISTS || LifeEventExists(name)) break;
        Sleep(5);
    }
    if (slot == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32MailslotReader>(slot, name);
}

static std::unique_ptr<MailslotWriter> MakeWriter(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name.size() > 255) return nullptr;
    HANDLE slot = OpenForWriting(name);
    if (slot == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32MailslotWriter>(slot, name);
}

static size_t RemoveStaleNames() {
    return 0;  // the system removes a mailslot with the last handle of its reader
}

namespace {

class SystemMailslots : public MailslotFactory {
public:
    std::unique_ptr<MailslotReader> CreateReader(const std::string& name) override { return MakeReader(name); }
    std::unique_ptr<MailslotWriter> Open(const std::string& name) override { return MakeWriter(name); }
    size_t RemoveStale() override { return RemoveStaleNames(); }
};

}  // namespace

MailslotFactory& system_calls::Mailslots() {
    static SystemMailslots* mailslots = new SystemMailslots;  // lives past static destructors
    return *mailslots;
}

}  // namespace platform
