// The parts of the socket interface that are the same on every system.
#include "platform/socket.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<SocketFactory*> currentFactory{nullptr};
}  // namespace

SocketFactory& Sockets() {
    SocketFactory* factory = currentFactory.load();
    return factory ? *factory : SystemSockets();
}

void SetSocketFactory(SocketFactory* factory) { currentFactory.store(factory); }

std::string FormatIpv4(Ipv4Address address) {
    const uint32_t v = address.value;
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
           "." + std::to_string(v & 0xFF);
}

bool ParseIpv4(const std::string& text, Ipv4Address& address) {
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const size_t start = i;
        uint32_t number = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            number = number * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
        }
        if (i == start || number > 255) return false;
        value = (value << 8) | number;
    }
    if (i != text.size()) return false;
    address.value = value;
    return true;
}

}  // namespace platform
