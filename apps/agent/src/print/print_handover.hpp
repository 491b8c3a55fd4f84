#pragma once

// Handing a file to be printed to the session's transfer machinery, and
// the version 2 engine's outcomes turned into a local print.

#include <string>

#include "ostrel/file-transfer/transfer_table.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent {

// The supporter accepted a print offer (or chose to print a file of the
// host's share folder): with a version 2 transfer session connected, the
// engine fetches the file (a Get command); otherwise it goes into the
// session's one-slot copy request (from the host) for the version 1 copy
// pump. An occupied slot drops it and fails the fetch.
void send_power_print_message(ViewerShared& session, const std::string& name);

// The supporter asked for a file of the host's share folder by name (a
// plain copy into this computer's share folder): the same way as a file to
// print; an occupied slot says that a transfer is still running.
void request_remote_file(ViewerShared& session, const std::string& name);

// An outcome of the version 2 engine: a failed incoming file that was the
// one being fetched for printing ends that fetch; a completed one is
// printed under the name the engine saved it as. Others are ignored.
void print_received_file(ViewerShared& session, const file_transfer::TransferEvent& outcome);

}  // namespace ostrel::agent
