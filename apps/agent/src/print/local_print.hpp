#pragma once

// The supporter's local print step: a received file of the share folder
// printed on the thread "local-print" (print_local_file, core/print_worker),
// its result written as the print status line of the session.

#include <filesystem>
#include <memory>
#include <string>

#include "viewer/power_print_state.hpp"

namespace ostrel::agent {

// Starts "local-print" for the file `name` of the share folder (the given
// folder; empty: the desktop program's). False when the thread cannot start
// (the status line then says the file was not printed).
bool spawn_local_print(std::string name, std::shared_ptr<PowerPrintState> state,
                       std::filesystem::path share_folder = {});

}  // namespace ostrel::agent
