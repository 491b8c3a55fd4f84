#pragma once

// The resumable state of each incoming file. A file is received into a slot
// folder of its own inside the hidden staging folder ".ostrel-incoming" of
// the receive root:
//
//   <root>/.ostrel-incoming/<slot>/data.part        the bytes received so far
//   <root>/.ostrel-incoming/<slot>/state.json       which prefix is verified
//   <root>/.ostrel-incoming/<slot>/state.json.tmp   only while a write runs
//
// The slot (32 hex digits) is made from the peer and the transfer key, so a
// later session of the same peer finds an earlier partial receipt. Every
// access goes through the open folders (ostrel/platform/confined_files.hpp),
// never through paths assembled from text.
//
// "state.json" is written compact with its keys in a fixed order and read
// strictly (object or array form; "sha256" and "saved_as" may be absent or
// null; the status is a name or {"name":null}); a document that does not
// read counts as no state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

inline constexpr std::string_view kIncomingFolder = ".ostrel-incoming";
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kStateTemporaryFile = "state.json.tmp";
inline constexpr std::string_view kPartFile = "data.part";
// Files are verified in blocks of 1 MiB counted from offset 0.
inline constexpr std::uint64_t kVerifyBlock = 1048576;
// At most this much of a stored document is read (16 MiB).
inline constexpr std::size_t kMaxStateBytes = 16777216;

struct State {
  enum class Status : std::uint8_t {
    Active = 0,    // "active": being received
    Paused = 1,    // "paused": kept after a pause or a recoverable failure
    Verified = 2,  // "verified": all bytes verified, not yet placed
    Done = 3,      // "done": placed, saved_as set
  };

  std::uint32_t v = 1;
  std::string key;
  std::string peer;
  std::string name;  // the offered relative path
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  std::uint64_t verified = 0;       // the verified prefix of data.part
  std::vector<std::string> blocks;  // the hex SHA-256 of each verified block
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  Status status = Status::Active;
  std::optional<std::string> sha256;    // of the whole file, once verified
  std::optional<std::string> saved_as;  // where it was placed

  // A fresh state: nothing verified, "active", both times now (Unix seconds,
  // 0 before 1970).
  static State create(std::string key, std::string peer, std::string name, std::uint64_t size,
                      std::uint64_t mtime_ns, const base::Clock& clock = base::system_clock());

  // The ten rules a stored state must meet before it is resumed or completed:
  // v is 1; the key is a transfer key; the name a valid relative path, not
  // empty; verified <= size; one block per started MiB of verified; verified
  // a multiple of 1 MiB or equal to size; data.part at least verified bytes
  // long; every block and the digest 64 lower-case hex digits; a "verified"
  // state carries its digest.
  bool is_consistent(std::uint64_t part_length) const;

  friend bool operator==(const State&, const State&) = default;
};

std::string_view status_name(State::Status status);

// The 32 hex digits of the first 16 bytes of SHA-256(peer, one zero byte, key).
std::string slot_name(std::string_view peer, std::string_view key);

// The document's text (compact, keys in their fixed order), or nothing when
// a text is not valid UTF-8.
std::optional<std::string> state_document_text(const State& state);
// The state a document holds, or nothing.
std::optional<State> parse_state_document(std::string_view text);

// The state of a slot folder, or nothing (missing, unreadable, longer than
// 16 MiB, not a valid document).
std::optional<State> load_state(const platform::Folder& slot);
// Sets updated_at to now and writes the document atomically; with `flush` the
// temporary file is flushed before it replaces the old document. The old
// document stays as it was when anything fails.
expected<void, platform::IoError> save_state(State& state, const platform::Folder& slot, bool flush,
                                             const base::Clock& clock = base::system_clock());

// The folder received files are saved in, and an open handle on it.
struct ReceiveRoot {
  std::filesystem::path path;
  platform::Folder folder;
};

// Opens the receive root; InvalidInput when ".ostrel-incoming" exists there
// and is not a folder.
expected<ReceiveRoot, platform::IoError> open_receive_root(const std::filesystem::path& path);
// Opens (with `create`: creates, up to 4 attempts 10 ms apart) a slot folder.
// InvalidInput at once when ".ostrel-incoming" or the slot is not a folder.
expected<platform::Folder, platform::IoError> open_slot_folder(const ReceiveRoot& root,
                                                               std::string_view slot, bool create);
// Removes the slot folder with its content, then ".ostrel-incoming" when it
// is empty; true when the slot is gone (also when there is no staging folder).
bool remove_slot_folder(const ReceiveRoot& root, std::string_view slot);
// Removes the slot folder unless it holds verified bytes or a placed file.
void discard_slot_without_progress(const ReceiveRoot& root, std::string_view slot);

}  // namespace ostrel::file_transfer
