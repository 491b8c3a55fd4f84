#pragma once

// The client data folder and the mechanics every stored document follows:
// the private write (create once, flushed, private), the private replace
// (a temporary file by private write, then a replacing rename and a flush of
// the folder), the plain replace (a temporary file without the private
// checks, then a rename), the identity read (a private regular file of at
// most 4,096 bytes), the private read (a private regular file within a
// budget, telling a missing file from an unreadable one) and the plain reads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/local_stores/store_error.hpp"

namespace ostrel::local_stores {

struct ClientPaths {
  std::filesystem::path folder;
  std::filesystem::path lease_trust;
  std::filesystem::path network;
};

// OSTREL_CLIENT_DIR, unchanged, when the variable exists; else
// "OstrelZelkor/device" under the local application data folder
// ($XDG_DATA_HOME, else ~/.local/share); else "LOCALAPPDATA is not set".
expected<ClientPaths, StoreError> client_data_dir();

// The built-in server origin, or nothing in a build without one.
std::optional<std::string> default_server_origin();
// The text (the built-in default when none is given) without trailing "/".
std::string trim_server_origin(std::optional<std::string_view> origin);

// "known-devices.json" -> "known-devices.json.tmp" (the extension replaced by "json.tmp").
std::filesystem::path json_tmp_path(const std::filesystem::path& document);

using Bytes = std::vector<std::uint8_t>;
std::span<const std::uint8_t> as_bytes(std::string_view s);

// Private write: the parent must be a private folder; the file is created as
// new (never overwriting), written whole, flushed and checked.
expected<void, StoreError> write_identity_file(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes);

// Private replace through the document's "json.tmp" temporary file, which is
// removed after a failed rename.
expected<void, StoreError> replace_private_file(const std::filesystem::path& document,
                                                std::span<const std::uint8_t> bytes);
// The same through a given temporary path; remove_tmp_after_failed_rename
// false leaves it for the next save (the grant and re-entry writers).
expected<void, StoreError> replace_private_file_via(const std::filesystem::path& document,
                                                    const std::filesystem::path& temporary,
                                                    std::span<const std::uint8_t> bytes,
                                                    bool remove_tmp_after_failed_rename);

// Plain replace: write (create or truncate) the temporary file, then rename.
expected<void, StoreError> replace_plain_file(const std::filesystem::path& document,
                                              const std::filesystem::path& temporary,
                                              std::span<const std::uint8_t> bytes);

// Identity read: at most 4,096 bytes of a private regular file in a private folder.
expected<Bytes, StoreError> read_identity_file(const std::filesystem::path& path);

// Private read.
struct PrivateDocument {
  enum class State : std::uint8_t { Missing, Unreadable, Read };
  State state = State::Missing;
  std::string bytes;
};
PrivateDocument read_private_document(const std::filesystem::path& path, std::size_t budget);

// The private read of a JSON document: a missing file gives a T with its
// defaults; an unreadable file, or one the reader refuses, gives nothing.
template <class T>
std::optional<T> read_private_json(const std::filesystem::path& path, std::size_t budget,
                                   const base::json::Reader<T>& reader) {
  PrivateDocument doc = read_private_document(path, budget);
  if (doc.state == PrivateDocument::State::Missing) {
    return T{};
  }
  if (doc.state == PrivateDocument::State::Unreadable) {
    return std::nullopt;
  }
  auto value = base::json::read(doc.bytes, reader);
  if (!value) {
    return std::nullopt;
  }
  return std::move(*value);
}

// Plain read, whole file (no checks beyond the read itself); for files that
// are not stored documents of the folder.
expected<std::string, StoreError> read_whole_file(const std::filesystem::path& path);

// Plain read within a budget, no link followed: the path must be a regular
// file of at most budget bytes. The type and size are taken from the opened
// file and at most budget + 1 bytes are read, so a file that grows meanwhile
// is refused too. Used by every plain read of a stored document.
struct RegularRead {
  enum class State : std::uint8_t { Missing, QueryFailed, Refused, ReadFailed, Read };
  State state = State::Missing;
  int error = 0;  // errno of QueryFailed or ReadFailed
  std::string bytes;
};
RegularRead read_regular_within(const std::filesystem::path& path, std::size_t budget);

// Whether the path names a regular file (metadata without following a link).
bool is_regular_file_nofollow(const std::filesystem::path& path);

// Refreshes a copy of a built-in document ("lease-trust.json",
// "network.json"): nothing when the file equals it byte for byte; a private
// write when no file exists; otherwise a private write of "<name>.new" (an
// older one removed first) moved over the document. The error is the write's.
struct RefreshOutcome {
  enum class Kind : std::uint8_t { Unchanged, Written, Failed };
  Kind kind = Kind::Unchanged;
  // Failed only: whether a regular file of that name is still there (the
  // failure is then recorded and the old file stays in use).
  bool old_file_present = false;
  std::optional<StoreError> error;
};
RefreshOutcome refresh_builtin_document(const std::filesystem::path& path, std::string_view bytes);

// Removes a file, ignoring every error.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace ostrel::local_stores
