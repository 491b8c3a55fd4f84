#pragma once

// Reading one of the engine's documents by its path, telling a missing
// document from one that could not be read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

// What tells one version of a document's file from another: an atomic
// write renames a new file over the old one, so a document is read again
// only when this changed.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of the regular file at `path` now, or nothing.
std::optional<FileStamp> document_stamp(const std::filesystem::path& path);

struct DocumentBytes {
  bool exists = false;
  std::string bytes;
  bool cut = false;                // the file is longer than the budget
  std::optional<FileStamp> stamp;  // of the open file that was read
};

// What this process last wrote to each of a few documents of one kind, so
// that reading a document back that nobody changed since does not parse it
// again. Only own writes are kept: they rename a new file over the old one,
// so any later change shows in the stamp. The caller holds the document's
// lock.
template <class Parsed>
class DocumentCache {
 public:
  const Parsed* find(const std::filesystem::path& path) const {
    for (const Slot& s : slots_) {
      if (s.path == path) {
        const auto now = document_stamp(path);
        return now && *now == s.stamp ? &s.parsed : nullptr;
      }
    }
    return nullptr;
  }
  // After a successful write of `parsed` to `path`.
  void written(const std::filesystem::path& path, Parsed parsed) {
    forget(path);
    if (auto stamp = document_stamp(path)) {
      if (slots_.size() >= kSlots) {
        slots_.erase(slots_.begin());
      }
      slots_.push_back(Slot{path, *stamp, std::move(parsed)});
    }
  }
  void forget(const std::filesystem::path& path) {
    std::erase_if(slots_, [&](const Slot& s) { return s.path == path; });
  }

 private:
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    std::filesystem::path path;
    FileStamp stamp;
    Parsed parsed;
  };
  std::vector<Slot> slots_;
};

// Missing (the file or its folder): exists false. Any other failure to open
// or read is an error.
expected<DocumentBytes, platform::IoError> read_document_file(const std::filesystem::path& path,
                                                              std::size_t budget);

// Deletes the document; a missing one is success.
bool delete_document_file(const std::filesystem::path& path);

}  // namespace ostrel::file_transfer
