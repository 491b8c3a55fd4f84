#pragma once

namespace ostrel::agent {

// Connects the process-wide services that one library offers to the hooks
// of another that cannot depend on it: the stores' server clock reads the
// device client's learned offset, and the stores' usage events and journal
// entries go to the agent's usage uploader and recent-events journal (a
// blocked request is an automatic refusal). Called once, first thing, by
// process_main; calling it again changes nothing.
void install_process_services();

}  // namespace ostrel::agent
