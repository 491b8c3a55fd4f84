#pragma once

// Control messages of version 2 ("ostrel-xfer-ctl-v2"). One channel message
// is one frame: 0x58 0x00 and one JSON text (3 to 8,192 bytes in all). The
// JSON is a tagged union under "op", written compact with "op" first and the
// fields in declaration order, and read under the strict rules of
// json_forms.hpp. Every message is validated before it is sent and after it
// is received (validate_control), so the program never sends what its own
// decoder would refuse.
//
// The messages in their four groups:
//   Hello                            versions and the two permissions
//   List, Listed, Refused, Get       browsing the other side's share folder (rid)
//   Offer, Want, Credit, Done,       the course of one transfer (tid; the
//   Failed, Restart                  offering side's parity)
//   Pause, Paused, Resume, Cancel,   control of a transfer by its key
//   Cancelled

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/file-protocol/wire.hpp"

namespace ostrel::file_protocol::v2 {

inline constexpr std::uint8_t kControlKind = 0x00;
inline constexpr std::size_t kMaxControlFrame = 8192;
inline constexpr std::size_t kMaxControlJson = kMaxControlFrame - 2;
inline constexpr std::size_t kMaxWantChecks = 4;
// Block indexes of a check are below 2^33.
inline constexpr std::uint64_t kMaxCheckIndex = (std::uint64_t{1} << 33) - 1;

// The failure codes of version 2, in their wire order. Version 1 has codes of
// its own (v1::ErrorCode); the two are never mixed.
enum class FailureCode : std::uint8_t {
  Denied = 0,         // "denied"
  Invalid = 1,        // "invalid"
  NotFound = 2,       // "not_found"
  NoSpace = 3,        // "no_space"
  TooLargeForFs = 4,  // "too_large_for_fs"
  Integrity = 5,      // "integrity"
  SourceChanged = 6,  // "source_changed"
  Io = 7,             // "io"
  Busy = 8,           // "busy"
  Limit = 9,          // "limit"
};
inline constexpr std::size_t kFailureCodeCount = 10;
std::string_view wire_name(FailureCode code);
std::optional<FailureCode> failure_code_from_wire(std::string_view name);

// One block the receiver already holds, for the sender to compare.
struct Check {
  std::uint64_t index = 0;
  std::string sha256;  // 64 lower-case hex digits
  friend bool operator==(const Check&, const Check&) = default;
};

struct Hello {
  std::uint32_t v = 0;  // 2
  bool send = false;
  bool receive = false;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct List {
  std::uint64_t rid = 0;
  std::string path;   // empty: the share folder itself
  std::string after;  // empty: from the first entry
  friend bool operator==(const List&, const List&) = default;
};
struct Listed {
  std::uint64_t rid = 0;
  std::vector<Entry> entries;
  std::string next;  // empty when complete, else the page's last name
  friend bool operator==(const Listed&, const Listed&) = default;
};
struct Refused {
  std::uint64_t rid = 0;
  FailureCode code = FailureCode::Denied;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct Get {
  std::uint64_t rid = 0;
  std::string path;
  friend bool operator==(const Get&, const Get&) = default;
};
struct Offer {
  std::uint32_t tid = 0;
  std::string key;
  std::string name;  // a relative path
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  bool hold = false;
  friend bool operator==(const Offer&, const Offer&) = default;
};
struct Want {
  std::uint32_t tid = 0;
  std::uint64_t from = 0;
  std::vector<Check> check;
  std::uint64_t upto = 0;
  friend bool operator==(const Want&, const Want&) = default;
};
struct Credit {
  std::uint32_t tid = 0;
  std::uint64_t upto = 0;
  friend bool operator==(const Credit&, const Credit&) = default;
};
struct Done {
  std::uint32_t tid = 0;
  std::string saved_as;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::uint32_t tid = 0;
  FailureCode code = FailureCode::Io;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Restart {
  std::uint32_t tid = 0;
  FailureCode reason = FailureCode::SourceChanged;
  friend bool operator==(const Restart&, const Restart&) = default;
};
struct Pause {
  std::string key;
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Paused {
  std::string key;
  std::uint64_t at = 0;
  friend bool operator==(const Paused&, const Paused&) = default;
};
struct Resume {
  std::string key;
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct Cancel {
  std::string key;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Cancelled {
  std::string key;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

using Control = std::variant<Hello, List, Listed, Refused, Get, Offer, Want, Credit, Done, Failed,
                             Restart, Pause, Paused, Resume, Cancel, Cancelled>;

// The rules of every message sent or received (a failed rule refuses it):
//   Hello       v at least 2
//   List        rid 1..2^53-1; path empty or a valid relative path; after
//               empty or a valid name
//   Listed      rid; at most 32 entries; next empty or a valid name; entry
//               names valid and pairwise different, sizes below 2^53
//   Refused     rid
//   Get         rid; path a valid relative path, not empty
//   Offer       tid not 0; key a transfer key; name a valid relative path,
//               not empty; size below 2^53
//   Want        tid; from and upto below 2^53, from <= upto; at most 4
//               checks, each index below 2^33 with a 64-digit hex digest
//   Credit      tid; upto below 2^53
//   Done        tid; saved_as a valid relative path, not empty
//   Failed, Restart   tid
//   Pause, Resume, Cancel, Cancelled   key a transfer key
//   Paused      key; at below 2^53
bool validate_control(const Control& message);

// The whole frame, or nothing when the message fails validate_control or
// the frame would be longer than 8,192 bytes.
std::optional<Bytes> encode_xfer_control_frame(const Control& message);
// The message of a frame, decoded and validated, or nothing. A code (of
// Refused, Failed or Restart) is its wire name, or an object whose one
// member is the name with the value null or {}.
std::optional<Control> parse_xfer_control_frame(std::span<const std::uint8_t> frame);

// One page of a listing for List{rid, ..., after}: from `entries` (the kept
// entries of the folder, sorted, all after `after`), the first ones in order
// while the page stays within one control frame and holds at most 32; `next`
// is the name of the page's last entry when entries remain. Long names can
// make a page of 32 entries too large for a frame, so a page may hold fewer
// (readers of pages take any page). Nothing only when even a page of one
// entry cannot be encoded (an entry that breaks the rules of Listed).
std::optional<Listed> listed_page(std::uint64_t rid, std::span<const Entry> entries);

}  // namespace ostrel::file_protocol::v2
