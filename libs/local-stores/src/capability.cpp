/*
 * Converts capabilities between codes, names, comma-separated text and JSON, and holds the rules
 * for a valid set. One name table serves both directions, with the code as its index. Lists may
 * carry repeats or break the rules; build_capability_set is where they are judged, and the text
 * parser and the grant editor both end there.
 */
#include "ostrel/local_stores/capability.hpp"

#include <algorithm>
#include <bit>
#include <ostream>

namespace ostrel::local_stores {
namespace json = base::json;

namespace {

// The position is the capability's code, so index 4 is "read_files". Reordering would change what
// format_capability writes and how existing texts are read.
constexpr std::array<std::string_view, kCapabilityCount> kNames = {
    "view_screen", "control_input",   "read_clipboard", "write_clipboard", "read_files",
    "write_files", "remote_terminal", "tcp_tunnel",     "restart_device"};

bool contains(const CapabilityList& list, Capability c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

}  // namespace

std::string_view format_capability(Capability c) {
  const auto code = static_cast<std::size_t>(c);
  return code < kNames.size() ? kNames[code] : std::string_view("unknown");
}

std::optional<Capability> capability_from_code(std::uint8_t code) {
  if (code >= kCapabilityCount)
    return std::nullopt;
  return static_cast<Capability>(code);
}

expected<Capability, std::string> parse_capability(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text)
      return static_cast<Capability>(i);
  }
  std::string why = "unknown capability `";
  why.append(text);
  why.append("`; expected one of ");
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (i > 0)
      why.append(", ");
    why.append(kNames[i]);
  }
  return make_unexpected(std::move(why));
}

json::Reader<Capability> capability_reader() {
  static const json::Reader<Capability> reader =
      json::convert(json::string(), [](std::string s) { return parse_capability(s); });
  return reader;
}

void write_capability(json::Writer& w, Capability c) {
  w.value(format_capability(c));
}

std::ostream& operator<<(std::ostream& os, Capability c) {
  return os << format_capability(c);
}

// The callers' text is the same for each error; only the enum value tells them apart.
std::string_view capability_set_error_text(CapabilitySetError) {
  return kInvalidPermissions;
}

// Accepts the list in any order, because the pair rule is checked after the loop: control_input
// before view_screen passes, control_input alone does not. A repeated entry is an error, not
// merged. The range check comes first so that a foreign code never reaches contains or bit.
expected<CapabilitySet, CapabilitySetError> build_capability_set(std::span<const Capability> list) {
  CapabilitySet set;
  for (const Capability c : list) {
    if (static_cast<std::size_t>(c) >= kCapabilityCount) {
      // Only reachable through a cast of a foreign code; not a capability.
      return make_unexpected(CapabilitySetError::Empty);
    }
    if (set.contains(c))
      return make_unexpected(CapabilitySetError::Repeated);
    set.bits_ = static_cast<std::uint16_t>(set.bits_ | CapabilitySet::bit(c));
  }
  if (set.bits_ == 0)
    return make_unexpected(CapabilitySetError::Empty);
  if (set.contains(Capability::ControlInput) && !set.contains(Capability::ViewScreen)) {
    return make_unexpected(CapabilitySetError::ControlInputWithoutViewScreen);
  }
  return set;
}

bool is_valid_capability_set(std::span<const Capability> list) {
  return build_capability_set(list).has_value();
}

std::size_t CapabilitySet::size() const {
  return static_cast<std::size_t>(std::popcount(bits_));
}

CapabilityList CapabilitySet::to_list() const {
  return CapabilityList(begin(), end());
}

std::vector<std::uint8_t> CapabilitySet::codes() const {
  return capability_codes(to_list());
}

std::ostream& operator<<(std::ostream& os, const CapabilitySet& set) {
  os << "{";
  bool first = true;
  for (const Capability c : set) {
    os << (first ? "" : ", ") << format_capability(c);
    first = false;
  }
  return os << "}";
}

// An empty list gives empty text, which parse_capability_csv_list does not read back.
std::string format_capability_csv(std::span<const Capability> list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0)
      out.push_back(',');
    out.append(format_capability(list[i]));
  }
  return out;
}

// Pieces are matched exactly, without trimming. Empty text is one empty piece and "view_screen,"
// ends with one, so both fail as an unknown capability. Order and repeats are kept.
expected<CapabilityList, std::string> parse_capability_csv_list(std::string_view text) {
  CapabilityList out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto c = parse_capability(piece);
    if (!c)
      return make_unexpected(std::move(c.error()));
    out.push_back(*c);
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
  return out;
}

// Adds the set rules to the plain list form: "view_screen,view_screen" parses as a list but is
// refused here.
expected<CapabilityList, std::string> parse_capability_csv(std::string_view text) {
  auto list = parse_capability_csv_list(text);
  if (!list)
    return make_unexpected(std::move(list.error()));
  auto set = build_capability_set(*list);
  if (!set)
    return make_unexpected(std::string(capability_set_error_text(set.error())));
  return set->to_list();
}

// Checks the names only; a list with repeats or with control_input alone still reads, so callers
// that need a valid set must check it themselves.
json::Reader<CapabilityList> capability_list_reader() {
  static const json::Reader<CapabilityList> reader = json::array_of(capability_reader());
  return reader;
}

void write_capability_list_member(json::Writer& w, std::string_view name,
                                  std::span<const Capability> list) {
  w.key(name);
  w.begin_array();
  for (const Capability c : list)
    write_capability(w, c);
  w.end_array();
}

// Keeps the order of requested, and what is stored but not requested is left out.
CapabilityList covered_capabilities(const CapabilityList& requested, const CapabilityList& stored) {
  CapabilityList out;
  for (const Capability c : requested) {
    if (contains(stored, c))
      out.push_back(c);
  }
  return out;
}

CapabilityList capabilities_without_restart(const CapabilityList& list) {
  CapabilityList out;
  for (const Capability c : list) {
    if (c != Capability::RestartDevice)
      out.push_back(c);
  }
  return out;
}

// Removing the toggled entries first serves both directions: for off it is the edit itself, for on
// it avoids doubles. Turning control_input on for read_files gives view_screen, control_input,
// read_files.
std::optional<CapabilityList> edit_grant_capabilities(const CapabilityList& current,
                                                      const CapabilityList& toggled, bool on) {
  CapabilityList out;
  for (const Capability c : current) {
    if (!contains(toggled, c))
      out.push_back(c);
  }
  // Keeps the pair rule intact: control_input brings view_screen along, and taking view_screen
  // away takes control_input with it.
  if (on) {
    out.insert(out.end(), toggled.begin(), toggled.end());
    if (contains(toggled, Capability::ControlInput))
      out.push_back(Capability::ViewScreen);
  } else if (contains(toggled, Capability::ViewScreen)) {
    std::erase(out, Capability::ControlInput);
  }
  // std::unique drops only neighbouring repeats, so the sort must come first; view_screen can be
  // in the list twice at this point.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // Reached, for example, when view_screen is turned off in a grant of view_screen and
  // control_input: nothing is left, and an empty set is not valid.
  if (!is_valid_capability_set(out))
    return std::nullopt;
  return out;
}

std::vector<std::uint8_t> capability_codes(const CapabilityList& list) {
  std::vector<std::uint8_t> out;
  out.reserve(list.size());
  for (const Capability c : list)
    out.push_back(capability_code(c));
  return out;
}

// Codes without a capability are skipped silently, so the result can be shorter than the input.
CapabilityList capabilities_from_codes(const std::vector<std::uint8_t>& codes) {
  CapabilityList out;
  for (const std::uint8_t code : codes) {
    if (const auto c = capability_from_code(code))
      out.push_back(*c);
  }
  return out;
}

}  // namespace ostrel::local_stores
