#pragma once

// The system calls of tunnels: the supporter's loopback listeners and the
// host's connections to a target.

#include <cstdint>
#include <string>

#include "ostrel/base/expected.hpp"
#include "ostrel/session-extras/tunnels.hpp"

namespace ostrel::session_extras {

// A non-blocking listener on 127.0.0.1:port, or the errno.
expected<Socket, int> bind_loopback_listener(std::uint16_t port);

// Resolves the target through the system resolver and tries its addresses
// in order, each for at most kConnectTimeout; the first connected socket
// (non-blocking) or the errno of the last failure (EHOSTUNREACH when the name
// gave no address). Blocks: runs on a "tunnel-connect" thread.
expected<Socket, int> connect_tunnel_target(const std::string& host, std::uint16_t port);

}  // namespace ostrel::session_extras
