#pragma once

// The start-up upkeep of the transfer folders, run once per start of the
// desktop program on a thread "xfer-sweep": what earlier runs left in the
// share folder's staging folders, the received-files index, the outgoing
// queue documents and left-over temporary files of the transfers folder.

#include <filesystem>
#include <optional>

#include "ostrel/base/clock.hpp"

namespace ostrel::file_transfer {

// "transfers" in the client data folder.
inline constexpr std::string_view kTransfersFolder = "transfers";

// One pass: the staging upkeep of the share folder (when it exists) with the
// index "received.json" of the transfers folder (or one in memory); then, in
// the transfers folder, the index normalised, every "*outgoing.json" (longer
// than 12 bytes) read and written back, every "*.tmp" 600 s old or older (or
// dated before 1970) deleted, and the folder removed when it is left empty.
// Errors are ignored.
void sweep_transfer_folders(const std::filesystem::path& share_folder,
                            const std::optional<std::filesystem::path>& transfers,
                            const base::Clock& clock = base::system_clock());

// Starts the detached thread "xfer-sweep": the share folder's path
// (build_shared_folder_path; none ends the thread) and one sweep of it with
// the "transfers" folder of the client data folder.
void spawn_xfer_sweep(const std::filesystem::path& client_data_folder);

}  // namespace ostrel::file_transfer
