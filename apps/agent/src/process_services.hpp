#pragma once

namespace ostrel::agent {

// Connects the process-wide services that one library offers to the hooks
// of another that cannot depend on it: the stores' server clock reads the
// device client's learned offset. Called once, first thing, by
// run_command_line; calling it again changes nothing.
void install_process_services();

}  // namespace ostrel::agent
