// What one message on the server's mailslot asks for: "CLIENT\tCOMMAND", read up to its
// first NUL byte. Kept apart from the server thread so that any bytes can be checked
// against it without a mailslot.
#pragma once

#include <cstddef>
#include <string>

struct TipcRequest {
    enum class Kind {
        Command,      // run command for clientName and answer it
        Quit,         // the server's own quit message: answer "0" and end
        OwnMailslot,  // names the server's mailslot as the client: dropped
        TooLong,      // more bytes than a request may have: dropped
        Show,         // from tavik started again: restore the characters, show the console
    };
    Kind kind = Kind::Command;
    std::string clientName;
    std::string command;
};

// The command of a Show request: no command line begins with a control byte.
constexpr const char* kTipcShowRequest = "\x01show";

// Parses the `size` bytes of one message. quitToken (empty: none) is the command that
// stops the server.
TipcRequest ParseTipcRequest(const char* bytes, size_t size, const std::string& quitToken);

// The bytes that answer a request: the result cut to the largest mailslot message, and an
// empty result as one 0x00 byte.
std::string TipcReplyBytes(const std::string& result);
