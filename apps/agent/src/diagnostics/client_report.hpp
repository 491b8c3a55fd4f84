#pragma once

// The client commands for scripts and support staff: "client-info" prints
// one line describing this build, and "client-preflight <any>" runs this
// executable's own "--preflight" in a clean environment and turns its exit
// status into the command's result.

#include <filesystem>
#include <optional>
#include <string>

#include "errors/any_error.hpp"

namespace ostrel::agent {

// The compact build description and a line feed.
std::string client_info_line();

// Runs `executable --preflight` with standard input from /dev/null, the
// program's own standard output and error, and an emptied environment that
// holds only PATH and the display server's variables (this platform's
// counterpart of the Windows folder variables); "native preflight failed"
// when it ends with another status than 0.
Result<> run_client_preflight(const std::optional<std::filesystem::path>& executable);

}  // namespace ostrel::agent
