#pragma once

// The received-files index, "received.json" in the transfers folder: for
// seven days, which files this computer received completely (the slot they
// came through, their size and modification time as offered, and the name
// they were saved under), so that the same file offered again is answered
// at once. Every operation re-reads the file under one process-wide lock,
// so all sessions and threads of the process see one list.
//
// The document: {"v":1,"entries":[{"slot":…,"size":…,"mtime_ns":…,
// "saved_as":…,"at":…},…]}, oldest first, at most 2000 entries, read
// strictly (object or array forms) and at most 16 MiB of it.
//
// A missing or malformed document reads as empty. Any other failure to read
// it (EMFILE, EIO, a refused access) fails an update, which the caller
// retries, instead of replacing the stored entries by the new ones alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"

namespace ostrel::file_transfer {

inline constexpr std::uint64_t kReceivedKeepSeconds = 604800;  // 7 days
inline constexpr std::size_t kMaxReceivedEntries = 2000;
inline constexpr std::size_t kMaxReceivedBytes = 16777216;

struct Received {
  std::string slot;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  std::string saved_as;
  std::uint64_t at = 0;  // Unix seconds when recorded
  friend bool operator==(const Received&, const Received&) = default;
};

struct ReceivedDocument {
  std::uint32_t v = 1;
  std::vector<Received> entries;
  friend bool operator==(const ReceivedDocument&, const ReceivedDocument&) = default;
};

std::optional<ReceivedDocument> parse_received_document(std::string_view text);
std::optional<std::string> received_document_text(const ReceivedDocument& document);

// The unexpired entries of the file (now - at below 7 days; a future `at`
// counts as age 0); empty on any failure.
std::vector<Received> read_received_entries(const std::filesystem::path& path, std::uint64_t now);
// Writes the last 2000 entries atomically (without the flush), or deletes the
// file for an empty list (a missing file is success).
bool write_received_index(const std::filesystem::path& path, std::vector<Received> entries);

class ReceivedIndex {
 public:
  // With a path every operation works on that file; without one the entries
  // live in this object only (owned by one thread).
  explicit ReceivedIndex(std::optional<std::filesystem::path> path,
                         const base::Clock& clock = base::system_clock());

  // The saved name of the newest unexpired entry with this slot, size and
  // modification time.
  std::optional<std::string> find(std::string_view slot, std::uint64_t size,
                                  std::uint64_t mtime_ns) const;
  // Replaces every entry of the slots of `entries` by them (appended in their
  // order); true when the index is stored.
  bool record(const std::vector<Received>& entries);
  // Removes every entry of the slot; true when stored.
  bool forget_slot(std::string_view slot);
  // Changes nothing but stores the index when the stored form differs from
  // its readable, unexpired entries (in effect deletes a file of which nothing
  // valid is left).
  bool normalize();

  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  template <class Change>
  bool update(Change&& change);

  std::optional<std::filesystem::path> path_;
  const base::Clock* clock_;
  std::vector<Received> entries_;
};

}  // namespace ostrel::file_transfer
