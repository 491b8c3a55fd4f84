#pragma once

// `transport-network` and `stream-network`: one host session over the
// network from the command line, with the network profile's scope and the
// chosen transport (direct, or a TURN relay over udp, tcp or tls):
//
//   transport-network <server> <private-dir> <session-id> <trust> <profile> <transport> [--control]
//   stream-network    <server> <private-dir> <session-id> <trust> <profile> <transport> <helper>
//   [--control]
//
// Progress goes to standard output; the session's result is the command's.

#include <string>
#include <vector>

#include "errors/any_error.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kNetworkCommandUsage =
    "network command requires server, identity, session, trust, profile and direct/udp/tcp/tls";

// The whole argument list, the command's name first.
Result<> run_network_command(const std::vector<std::string>& args, bool local_http);

}  // namespace ostrel::agent
