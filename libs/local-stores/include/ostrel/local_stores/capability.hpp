#pragma once

// The nine session rights. Codes fix each value's place in every ordered
// set; documents, requests, replies, headers and tokens carry only the wire
// name, never the code.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/base/json_write.hpp"

namespace ostrel::local_stores {

enum class Capability : std::uint8_t {
  ViewScreen = 0,
  ControlInput = 1,
  ReadClipboard = 2,
  WriteClipboard = 3,
  ReadFiles = 4,
  WriteFiles = 5,
  RemoteTerminal = 6,
  TcpTunnel = 7,
  RestartDevice = 8,
};

inline constexpr std::size_t kCapabilityCount = 9;

// Every capability in code order.
inline constexpr std::array<Capability, kCapabilityCount> kAllCapabilities = {
    Capability::ViewScreen,     Capability::ControlInput, Capability::ReadClipboard,
    Capability::WriteClipboard, Capability::ReadFiles,    Capability::WriteFiles,
    Capability::RemoteTerminal, Capability::TcpTunnel,    Capability::RestartDevice};

// The value of the X-ostrel-Capabilities header of the offers poll and the
// guest connect request: the optional session features a host can serve.
inline constexpr std::string_view kOptionalFeatureCapabilities =
    "remote_terminal,tcp_tunnel,restart_device";

// "view_screen", "control_input", ...
std::string_view format_capability(Capability c);
inline std::uint8_t capability_code(Capability c) {
  return static_cast<std::uint8_t>(c);
}
// The capability of a code 0 to 8; none for any other code. (Documents never
// carry codes; this is for the program's own in-memory lists.)
std::optional<Capability> capability_from_code(std::uint8_t code);

// The capability whose wire name equals the text byte for byte (no trimming,
// no case folding, no aliases). The error names the text and lists the nine
// wire names in code order.
expected<Capability, std::string> parse_capability(std::string_view text);

// Reads a capability from a JSON string holding its wire name; an unknown
// name fails the document (ErrorKind::Invalid), a number or null is a type
// error (capabilities are never read from their codes).
base::json::Reader<Capability> capability_reader();
// Writes the wire name as a JSON string.
void write_capability(base::json::Writer& w, Capability c);

std::ostream& operator<<(std::ostream& os, Capability c);

// A capability list as it came from its source: any order, repeats kept.
using CapabilityList = std::vector<Capability>;

// Why a list is not a capability set. Every kind displays as "invalid
// requested permissions".
enum class CapabilitySetError : std::uint8_t {
  Repeated,  // a value occurs twice
  Empty,     // no value at all
  ControlInputWithoutViewScreen,
};
inline constexpr std::string_view kInvalidPermissions = "invalid requested permissions";
std::string_view capability_set_error_text(CapabilitySetError e);

class CapabilitySet;

// The set rules. Inserts the values one by one in list order: a value already
// present fails (Repeated); then an empty result (Empty); then control_input
// without view_screen (ControlInputWithoutViewScreen).
expected<CapabilitySet, CapabilitySetError> build_capability_set(std::span<const Capability> list);
// True when the list passes the set rules.
bool is_valid_capability_set(std::span<const Capability> list);

// A capability set: at least one value, none twice, control_input only with
// view_screen. Iteration and to_list() are in ascending code order.
class CapabilitySet {
 public:
  // build_capability_set under the name its older callers use.
  static expected<CapabilitySet, CapabilitySetError> from_list(std::span<const Capability> list) {
    return build_capability_set(list);
  }

  bool contains(Capability c) const { return (bits_ & bit(c)) != 0; }
  std::size_t size() const;
  // The values in ascending code order.
  CapabilityList to_list() const;
  // capability_codes of to_list().
  std::vector<std::uint8_t> codes() const;
  std::uint16_t mask() const { return bits_; }

  class Iterator {
   public:
    using value_type = Capability;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(std::uint16_t bits, std::uint8_t pos) : bits_(bits), pos_(pos) { skip(); }
    Capability operator*() const { return static_cast<Capability>(pos_); }
    Iterator& operator++() {
      ++pos_;
      skip();
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.pos_ == b.pos_; }

   private:
    void skip() {
      while (pos_ < kCapabilityCount && (bits_ & (1u << pos_)) == 0)
        ++pos_;
    }
    std::uint16_t bits_ = 0;
    std::uint8_t pos_ = kCapabilityCount;
  };
  Iterator begin() const { return Iterator(bits_, 0); }
  Iterator end() const { return Iterator(bits_, kCapabilityCount); }

  friend bool operator==(const CapabilitySet& a, const CapabilitySet& b) = default;

 private:
  friend expected<CapabilitySet, CapabilitySetError> build_capability_set(
      std::span<const Capability> list);
  CapabilitySet() = default;
  static std::uint16_t bit(Capability c) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(c));
  }
  std::uint16_t bits_ = 0;
};
std::ostream& operator<<(std::ostream& os, const CapabilitySet& set);

// Comma-separated form: the names joined by "," with no spaces, in list order
// ("view_screen,read_files").
std::string format_capability_csv(std::span<const Capability> list);
// Splits at every comma without trimming; every piece (an empty one too, as
// from an empty text or a leading, trailing or doubled comma) must be a wire
// name, else the parse_capability error. The set rules are not applied.
expected<CapabilityList, std::string> parse_capability_csv_list(std::string_view text);

// Comma-separated text to a capability set in ascending code order: the
// parse_capability_csv_list error, or kInvalidPermissions when the list
// breaks a set rule.
expected<CapabilityList, std::string> parse_capability_csv(std::string_view text);

// A JSON array of wire names (an unknown name fails the document).
base::json::Reader<CapabilityList> capability_list_reader();
// Writes `name` followed by a JSON array of the wire names in list order
// (["view_screen","control_input"]), into the current object of w.
void write_capability_list_member(base::json::Writer& w, std::string_view name,
                                  std::span<const Capability> list);

// Lists derived from lists, as the grant and re-entry stores use them.
// The requested values, in requested order and with repeats kept, that occur in stored.
CapabilityList covered_capabilities(const CapabilityList& requested, const CapabilityList& stored);
// The list without every restart_device, order kept.
CapabilityList capabilities_without_restart(const CapabilityList& list);
// The grant editor of the unattended-users page: on removes the toggled
// values and appends them (with view_screen when control_input is among
// them); off removes them (and control_input with view_screen); then sorted
// by code without repeats; nothing when the result breaks a set rule.
std::optional<CapabilityList> edit_grant_capabilities(const CapabilityList& current,
                                                      const CapabilityList& toggled, bool on);

// The codes of a list, in list order; the capabilities of a code list in
// list order, codes above 8 left out.
std::vector<std::uint8_t> capability_codes(const CapabilityList& list);
CapabilityList capabilities_from_codes(const std::vector<std::uint8_t>& codes);

}  // namespace ostrel::local_stores
