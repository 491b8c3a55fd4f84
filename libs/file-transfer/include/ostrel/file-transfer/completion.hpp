#pragma once

// The end of a reception and the upkeep of ".ostrel-incoming": placing a
// verified "data.part" under a free name in the receive root without ever
// replacing an existing file, finding a copy an interrupted completion
// already placed, the recovery scan that finishes or records what earlier
// runs left, and the sweep that removes what is stale or beyond a budget.
//
// Placement tries the candidate names "report.pdf", "report (2).pdf", ...
// up to "report (999).pdf" and takes the first free one in one step: a hard
// link where the file system has them, else a rename that refuses to replace
// (renameat2 RENAME_NOREPLACE), else (file systems that take neither, such
// as FAT through FUSE) a rename over an empty file it has just created
// under that name itself (O_CREAT | O_EXCL). An existing file is never
// replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/file-transfer/received_index.hpp"
#include "ostrel/file-transfer/state.hpp"

namespace ostrel::file_transfer {

inline constexpr std::uint32_t kMaxCandidateNames = 999;
// States not written for this long are removed by the sweep (7 days).
inline constexpr std::uint64_t kMaxStateAgeSeconds = 604800;
// Partial receptions kept on the disk by the sweep: 20 GiB.
inline constexpr std::uint64_t kIncomingBudget = 21474836480;

// Places "data.part" of the slot folder as the offered relative path `name`
// (its folders created below the root) and answers the saved name ("a/b/
// report (2).pdf"). AlreadyExists when all 999 names are taken or a
// numbered name is no valid received name; "data.part" then stays. After a
// hard link "data.part" is still in the slot folder; the caller removes it.
expected<std::string, platform::IoError> place_received_file(const ReceiveRoot& root,
                                                             const platform::Folder& slot,
                                                             std::string_view name);

// The saved name of a file in the receive root that holds the state's
// verified content (by size and SHA-256), searched among the candidate names
// up to the first free one; nothing without a digest in the state.
std::optional<std::string> find_saved_copy(const ReceiveRoot& root, const State& state);

// Finishes what earlier runs left: "done" slots are recorded in the index
// and removed; "verified" slots (only with finish_verified) are placed,
// recorded and removed. The pairs (offered name, saved name) placed now.
std::vector<std::pair<std::string, std::string>> recover_incoming(
    const ReceiveRoot& root, ReceivedIndex& index, bool finish_verified,
    const base::Clock& clock = base::system_clock());

// Removes stale stray entries and slots: slots without a state whose folder
// and data are 10 minutes old, states not written for 7 days, states older
// than 10 minutes with nothing verified, and the oldest partial receptions
// beyond `budget` bytes (the newest one always stays). `now` in Unix seconds.
void sweep_incoming(const ReceiveRoot& root, std::uint64_t now, std::uint64_t budget);

// The upkeep at program start: recovery (verified slots left for the
// receiver), the sweep with the 20 GiB budget, and the sweep of the
// version 1 store's staging folders.
void maintain_incoming(const std::filesystem::path& folder, ReceivedIndex& index, std::uint64_t now,
                       const base::Clock& clock = base::system_clock());

}  // namespace ostrel::file_transfer
