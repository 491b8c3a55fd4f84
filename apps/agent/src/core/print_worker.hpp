#pragma once

// The supporter's thread "local-print" (print/local_print starts it): a
// received file of the share folder printed, its result the print status
// line of the session.

#include <filesystem>
#include <memory>
#include <string>

#include "viewer/power_print_state.hpp"

namespace ostrel::agent {

// Prints the received file `name` of the share folder (the given folder;
// empty: the desktop program's, made when missing) with shell_print_file,
// records "print_local" (queued, opened or failed) and writes the result
// line into the session's print status. The name came from the other side:
// it must be a valid received name before it is joined to the folder.
void print_local_file(const std::string& name, const std::shared_ptr<PowerPrintState>& state,
                      const std::filesystem::path& share_folder);

}  // namespace ostrel::agent
