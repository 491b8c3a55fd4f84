#pragma once

// What both versions of the file channels share: byte strings, the bound
// below which every id, size and offset lies, and the listing entry that
// both versions carry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/json_write.hpp"
#include "ostrel/file-protocol/json_forms.hpp"

namespace ostrel::file_protocol {

using Bytes = std::vector<std::uint8_t>;

// Every id, size and offset on the file channels is below 2^53.
inline constexpr std::uint64_t kWireLimit = std::uint64_t{1} << 53;
inline constexpr std::uint64_t kMaxWireValue = kWireLimit - 1;
// A page of a folder listing holds at most this many entries.
inline constexpr std::size_t kMaxListedEntries = 32;

// One entry of a folder listing: {"name":…,"directory":…,"size":…}.
struct Entry {
  std::string name;  // a valid received name
  bool directory = false;
  std::uint64_t size = 0;  // below 2^53; 0 for folders by convention only
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The entry's table (object form or the three-element array form).
const json_forms::Record<Entry>& entry_record();
// Writes the entry as an object with the members in field order.
void write_entry(base::json::Writer& w, const Entry& e);
// The rules a received page of entries must meet: at most 32 entries, each
// name a valid received name and each size below 2^53, no two names equal
// byte for byte (names that differ in letter case only are different).
bool valid_listing_entries(const std::vector<Entry>& entries);

// The JSON text of a writer, or nothing when it failed (a text that is not
// valid UTF-8).
std::optional<std::string> finish_text(base::json::Writer&& w);

}  // namespace ostrel::file_protocol
