#pragma once

namespace ostrel::agent {

// Connects the process-wide services that one library offers to the hooks
// of another that cannot depend on it: the peer transport classifies local
// addresses with the platform's adapter classifier (Wi-Fi or not), the
// stores' server clock reads the device client's learned offset, the
// stores' usage events and journal entries go to the agent's usage uploader
// and recent-events journal (a blocked request is an automatic refusal), and
// their error texts get the agent's diagnostic codes.
// Called once by process_main, for every role and before anything else runs;
// calling it again changes nothing.
void install_process_services();

}  // namespace ostrel::agent
