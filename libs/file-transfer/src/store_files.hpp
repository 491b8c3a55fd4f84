#pragma once

// What the two versions share when the peer reads this side's share folder:
// the entries of a folder below the root and opening a file for reading,
// with the permission asked before and after each step. Version 1 answers
// the first 32 entries of the listing; version 2 fills its pages by size.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/fail_code.hpp"
#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

// At most this many entries of a folder are examined.
inline constexpr std::size_t kMaxListingReads = 4096;

// Nothing when reading is allowed now, else the refusal.
using ReadCheck = std::function<std::optional<FileCode>()>;

// The kept entries of the folder `path` below the root (the root itself for
// an empty path) whose names are valid received names greater than `after`,
// sorted by name in byte order: folders with size 0, files with their size;
// links and other kinds left out. "limit" when the folder has more than 4096
// entries, the mapped I/O error when it cannot be opened or read.
expected<std::vector<file_protocol::Entry>, FileCode> list_store_entries(
    const platform::Folder& root, std::string_view path, std::string_view after,
    const ReadCheck& may_read);

struct StoreFile {
  platform::File file;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
};
// A regular file below the root, opened for reading; a folder, a link or
// anything else is "denied", a file above `max_bytes` (when given) "limit".
expected<StoreFile, FileCode> open_store_file(const platform::Folder& root, std::string_view path,
                                              std::optional<std::uint64_t> max_bytes,
                                              const ReadCheck& may_read);

}  // namespace ostrel::file_transfer
