#pragma once

// The command-line dispatcher: chooses the role of the process from its
// arguments (without the program path) and runs it to the end. All
// comparisons are exact, whole-argument and case-sensitive; the stages run
// in order and the first that matches wins:
//   1. roles, each with exactly its number of arguments (the desktop
//      program, the service, the helpers and probes, the test commands);
//   2. "inspect-offer" with any arguments;
//   3. a trailing "--local-http" is removed and sets local_http;
//   4. client information, and this executable as the default local helper;
//   5. the agent tools by first word and count.
// Anything else is the usage error, whose display text is the usage line.
// A handler's result is returned unchanged.

#include <string_view>

#include "entry/command_handlers.hpp"
#include "errors/any_error.hpp"
#include "host/session_kind.hpp"

namespace ostrel::agent {

Result<> dispatch_command_line(Arguments args, const CommandHandlers& handlers);

// Exactly "udp", "tcp" or "tls"; otherwise "ICE transport must be udp, tcp or tls".
expected<TransportChoice, AnyError> parse_ice_transport(std::string_view text);

// True exactly for "transport-network" and "stream-network".
bool is_network_command_name(std::string_view text);

}  // namespace ostrel::agent
