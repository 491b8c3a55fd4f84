#pragma once

// `files-network` and `stream-files-network`: the host side of one
// file-sharing session from the command line, serving a folder to a
// supporter over the real service and network with the rights and budgets
// given on the command line and in the environment:
//
//   files-network        <server> <identity> <session> <trust> <absolute-shared-root>
//                        <read|read-write> <network-profile> <direct|udp|tcp|tls> [--control]
//   stream-files-network ... the same ... <helper> [--control]
//
// OSTREL_FILES_MAX_BYTES (16 MiB), OSTREL_FILES_SESSION_BYTES (64 MiB) and
// OSTREL_FILES_MAX_OPERATIONS (256) replace the budget's limits.

#include <string>
#include <vector>

#include "errors/any_error.hpp"
#include "host/session/host_handlers.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kFilesNetworkUsage =
    "usage: files-network/stream-files-network <server> <identity> <session> <trust> "
    "<absolute-shared-root> <read|read-write> <network-profile> <direct|udp|tcp|tls> [helper for "
    "stream-files-network] [--local-http]";

// The five limits from the environment (getenv is the reader; tests pass
// their own): an integer-parse error names an empty value, an invalid digit
// or a value too large.
using EnvReader = std::function<std::optional<std::string>(const char*)>;
Result<FileSharingOptions> files_budget_from_environment(const EnvReader& env);

// The rights text of word 6 (and --control). Without a picture (plain
// `files-network` has no capture helper) `view_screen` is left out: granting
// it would promise the supporter a picture that never comes, and a viewer
// asking for files only could not accept it (the grant must stay within its
// request); so the session is files-only on both sides.
Result<std::string> files_rights(std::string_view word, bool control, bool picture = true);

// The whole argument list (the command name first) and the --local-http flag.
Result<> run_files_network_test(const std::vector<std::string>& args, bool local_http);

}  // namespace ostrel::agent
