#pragma once

// Removal with retries, the age of left-over files, and the sweep of the
// version 1 store's staging folders (".ostrel-part-" and 32 hex digits,
// each holding the file "data") that a crash or a lost session left behind.
//
// Every removal works relative to an open folder, makes at most 5 attempts
// with pauses of 20, 40, 80 and 160 ms between them, and answers true when
// the name is gone afterwards (a name that is already gone counts). Left-over
// files and folders are stale when their age is unknown or at least 600 s.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

inline constexpr std::string_view kPartFolderPrefix = ".ostrel-part-";
inline constexpr std::string_view kPartDataFile = "data";
inline constexpr std::uint64_t kStaleAfterSeconds = 600;
inline constexpr int kRemovalAttempts = 5;
// At most this many entries are examined in one sweep of staging folders.
inline constexpr std::size_t kSweepEntryLimit = 4096;
// Staging folders are looked for this many folders deep below the swept one.
inline constexpr std::size_t kSweepDepth = 8;

// The pause between two attempts; tests pass their own.
using RetryPause = std::function<void(std::chrono::milliseconds)>;
void sleep_pause(std::chrono::milliseconds d);

// One file or link; ends early (true) when the name is not found.
bool remove_file_with_retry(const platform::Folder& folder, std::string_view name,
                            const RetryPause& pause = sleep_pause);
// A folder with everything in it, or only the link when the name is a link.
bool remove_tree_with_retry(const platform::Folder& folder, std::string_view name,
                            const RetryPause& pause = sleep_pause);
// An empty folder; ends early when the name is not found (true) or the
// folder is not empty (false, without pausing).
bool remove_empty_dir_with_retry(const platform::Folder& folder, std::string_view name,
                                 const RetryPause& pause = sleep_pause);

// Whole seconds from a modification time to now (Unix seconds): nothing when
// the time is unknown or before 1970, 0 when it lies in the future.
std::optional<std::uint64_t> age_seconds(const std::optional<platform::FileTime>& modified,
                                         std::uint64_t now);
// Unknown or at least 600 s.
bool is_stale(const std::optional<std::uint64_t>& age);

// Removes the stale staging folders below `folder` (up to 8 ordinary folders
// deep, not into names beginning ".ostrel-", never through a link, at most
// 4096 entries examined in all) and answers how many it removed. A staging
// folder's age is the smaller of its own and that of its "data" when both
// are known.
std::size_t sweep_stale_part_dirs(const platform::Folder& folder, std::uint64_t now);

}  // namespace ostrel::file_transfer
