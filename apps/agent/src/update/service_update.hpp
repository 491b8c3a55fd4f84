#pragma once

// The service's update of its own host executable: the same signed manifest
// and package as the desktop program's, downloaded next to the executable
// E as E with the extension "exe.new" and swapped in by two renames (the
// replaced file stays with the extension "exe.old"). Restarting on the new
// file is the caller's.

#include <filesystem>

#include "ostrel/base/expected.hpp"
#include "update/update_check.hpp"
#include "update/update_error.hpp"

namespace ostrel::agent {

inline constexpr std::chrono::milliseconds kServiceUpdateRequestLimit{300'000};

// Whether the executable was replaced (false: no newer version offered).
expected<bool, UpdateError> apply_staged_update(const std::filesystem::path& executable,
                                                const UpdateConfig& config);

}  // namespace ostrel::agent
