#pragma once

// The outgoing queue documents, "outgoing.json" (host side) and
// "controller-outgoing.json" (viewer side) in the transfers folder: the
// files this side has queued for sending, kept across sessions and restarts
// so that the next session with the same peer offers them again. All
// reading and writing of either goes through these operations under one
// process-wide lock. Without a path nothing is stored (loads give nothing,
// updates succeed).
//
// The document: {"v":1,"entries":[{"key":…,"peer":…,"session":…,
// "source":{"share":{"path":…}} or {"local":{"path":…}},"name":…,"size":…,
// "mtime_ns":…,"intent":"queued" or "paused","at":…,"no_space":true (only
// when set),"created_at":…},…]}, read strictly (object or array forms; the
// intent also as {"queued":null}; "no_space" false when absent) and at most
// 64 MiB of it. Entries whose key is no transfer key, and entries 7 days old
// or older, are dropped on every load and update; beyond 20,000 entries the
// oldest go.
//
// A missing or malformed document counts as empty. Any other failure to read
// it (EMFILE, EIO, a refused access) fails an update, which the engine
// retries, instead of writing a document with the passed entries alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/clock.hpp"

namespace ostrel::file_transfer::send_queue {

inline constexpr std::uint64_t kKeepSeconds = 604800;  // entries of 604,799 s stay
inline constexpr std::size_t kMaxEntries = 20000;
inline constexpr std::size_t kMaxBytes = 67108864;  // 64 MiB

// A file of this side's share folder that the peer asked for ("/"-separated,
// relative to the share folder).
struct Share {
  std::string path;
  friend bool operator==(const Share&, const Share&) = default;
};
// A file chosen on this computer, by its absolute path.
struct Local {
  std::filesystem::path path;
  friend bool operator==(const Local&, const Local&) = default;
};
using Source = std::variant<Share, Local>;

enum class Intent : std::uint8_t { Queued, Paused };

struct Entry {
  std::string key;
  std::string peer;
  std::string session;
  Source source;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  Intent intent = Intent::Queued;
  std::uint64_t at = 0;
  bool no_space = false;
  std::uint64_t created_at = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Document {
  std::uint32_t v = 1;
  std::vector<Entry> entries;
  friend bool operator==(const Document&, const Document&) = default;
};

std::optional<Document> parse_document(std::string_view text);
// Nothing when a text (a local path included) is not valid UTF-8.
std::optional<std::string> document_text(const Document& document);

// The document with its invalid and old entries dropped; empty on any
// failure. The caller holds the queue lock.
Document load_send_queue(const std::filesystem::path& path, const base::Clock& clock);
// Takes the lock and loads; nothing without a path.
std::vector<Entry> load_send_queue_entries(const std::optional<std::filesystem::path>& path,
                                           const base::Clock& clock = base::system_clock());
// Replaces the stored entries of `keys` by `entries` (appended in their
// order); a key without an entry is dropped. False when the document could
// not be read (other than missing or malformed) or written.
bool update_send_queue(const std::optional<std::filesystem::path>& path,
                       const std::vector<std::string>& keys, const std::vector<Entry>& entries,
                       const base::Clock& clock = base::system_clock());
// Writes the document atomically, or deletes the file when it has no
// entries (a missing file is success).
bool write_send_queue(const std::filesystem::path& path, const Document& document);
// Loads and writes back the file when it exists (dropping old entries,
// deleting a file left empty).
void sweep_send_queue_file(const std::filesystem::path& path,
                           const base::Clock& clock = base::system_clock());

}  // namespace ostrel::file_transfer::send_queue
