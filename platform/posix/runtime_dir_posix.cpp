// PLACEHOLDER: replaced by the real runtime folder.
#include "platform/system.h"
namespace platform {
std::string RuntimeDirectory() { return ""; }
}
