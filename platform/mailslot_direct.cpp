// The mailslot calls of the tipc library, which holds no service table: the system's own.
#include "platform/mailslot.h"
#include "platform/system_services.h"

namespace platform {

std::unique_ptr<MailslotReader> CreateMailslotReader(const std::string& name) {
    return system_calls::Mailslots().CreateReader(name);
}

std::unique_ptr<MailslotWriter> OpenMailslot(const std::string& name) { return system_calls::Mailslots().Open(name); }

size_t RemoveStaleMailslots() { return system_calls::Mailslots().RemoveStale(); }

}  // namespace platform
