// The printer behind a network print server: a TCP listener that takes each connection a sender
// makes as one opening of the port, as a print server passes raw TCP to the printer.
#pragma once

#include "line.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace printer {

// Listens on `where`, "[HOST:]PORT": HOST a name, an IPv4 address or an IPv6 address in
// brackets (127.0.0.1 when left out); port 0 takes a free port. The line's device is the
// address it listens on, "127.0.0.1:41234" or "[::1]:41234". Connections are taken one after
// another: one that comes while another is open waits until that one has closed. A connection
// opens when it is accepted and closes when the sender ends it (or resets it). With
// `receive_buffer`, each connection's kernel holds at most about that many bytes the sim has
// not read (the kernel doubles it for its bookkeeping and keeps a floor of a few KiB). Holding
// the sender is not reading; hanging up resets the connection (SO_LINGER 0) and stops
// listening.
std::unique_ptr<Line> open_socket_line(const std::string &where,
                                       std::optional<std::uint64_t> receive_buffer);

// Splits "[HOST:]PORT" into the host and the port; false when it is not of that form.
bool parse_listen_address(const std::string &where, std::string &host, std::string &port);

} // namespace printer
