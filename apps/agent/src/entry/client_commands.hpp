#pragma once

// The client commands of the command line ("client-info",
// "client-preflight <check>") and the default local helper: for the
// commands that start this executable as their capture helper, the helper
// argument may be left out and then means this executable.

#include <optional>
#include <string>

#include "entry/command_handlers.hpp"
#include "errors/any_error.hpp"

namespace ostrel::agent {

// Handled for the client commands ("client-info" prints its line on
// standard output; "client-preflight" runs `own_path --preflight`, see
// diagnostics/client_report.hpp); for "capture" with 5 arguments,
// "stream-loopback" with 5, "stream-ice" with 6, "stream-network" with 7 and
// "stream-files-network" with 9 appends `own_path` (or fails with
// "non-UTF8 identity path" when it is none or not UTF-8) and answers not
// handled; every other list is left as it is, not handled.
Result<ClientCommand> print_client_preflight(Arguments& args,
                                             const std::optional<std::string>& own_path);

// This executable's path as text; none when it cannot be read.
std::optional<std::string> own_executable_path();

}  // namespace ostrel::agent
