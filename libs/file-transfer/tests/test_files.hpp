#pragma once

// Small helpers of the engine's disk tests: files with content, and
// modification times set to a given Unix second.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ostrel::file_transfer::test {

// The fixed "now" of the tests, in Unix seconds.
inline constexpr std::uint64_t kNow = 1700000000;

void write_file(const std::filesystem::path& path, std::string_view content);
// Sets the modification time (without following a final link).
void set_mtime(const std::filesystem::path& path, std::uint64_t unix_seconds);
// Sets it to kNow - age.
void set_age(const std::filesystem::path& path, std::uint64_t age_seconds);

}  // namespace ostrel::file_transfer::test
