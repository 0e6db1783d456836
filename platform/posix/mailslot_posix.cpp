// PLACEHOLDER: replaced by the real mailslots.
#include "platform/mailslot.h"
namespace platform {
std::unique_ptr<MailslotReader> CreateMailslot(const std::string&) { return nullptr; }
std::unique_ptr<MailslotWriter> OpenMailslot(const std::string&) { return nullptr; }
}
