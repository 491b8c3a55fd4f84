/*
 * Checks, edits and converts lists of capabilities. CapabilitySet::from_list decides which
 * combinations are valid; parsed text and edited grants both reach it through
 * build_capability_set. The functions for codes and JSON only translate, so a list that comes from
 * them has not been checked as a set.
 */
#include "ostrel/local_stores/capability_sets.hpp"

#include <algorithm>

namespace ostrel::local_stores {
namespace json = base::json;

namespace {
bool contains(const CapabilityList& l, Capability c) {
  return std::find(l.begin(), l.end(), c) != l.end();
}
}  // namespace

expected<CapabilityList, std::string> build_capability_set(const CapabilityList& list) {
  auto set = CapabilitySet::from_list(list);
  if (!set) {
    return make_unexpected(std::string(capability_set_error_text(set.error())));
  }
  return set->to_list();
}

expected<CapabilityList, std::string> parse_capability_csv(std::string_view text) {
  auto list = parse_capability_csv_list(text);
  if (!list) {
    return make_unexpected(list.error());
  }
  return build_capability_set(*list);
}

bool is_valid_capability_set(const CapabilityList& list) {
  return static_cast<bool>(build_capability_set(list));
}

CapabilityList covered_capabilities(const CapabilityList& requested, const CapabilityList& stored) {
  CapabilityList out;
  for (auto c : requested) {
    if (contains(stored, c)) {
      out.push_back(c);
    }
  }
  return out;
}

CapabilityList capabilities_without_restart(const CapabilityList& list) {
  CapabilityList out;
  for (auto c : list) {
    if (c != Capability::RestartDevice) {
      out.push_back(c);
    }
  }
  return out;
}

// Removes the toggled entries first and adds them back only when on is set, so the result does not
// depend on their earlier state. ControlInput depends on ViewScreen: switching the first on adds
// the second, and switching ViewScreen off removes ControlInput as well. Returns nothing if the
// result is not a valid set.
std::optional<CapabilityList> edit_grant_capabilities(const CapabilityList& current,
                                                      const CapabilityList& toggled, bool on) {
  CapabilityList out;
  for (auto c : current) {
    if (!contains(toggled, c)) {
      out.push_back(c);
    }
  }
  if (on) {
    out.insert(out.end(), toggled.begin(), toggled.end());
    if (contains(toggled, Capability::ControlInput)) {
      out.push_back(Capability::ViewScreen);
    }
  } else if (contains(toggled, Capability::ViewScreen)) {
    std::erase(out, Capability::ControlInput);
  }
  // ViewScreen can be in the list twice by now, and std::unique removes only neighbouring
  // duplicates, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (!is_valid_capability_set(out)) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::uint8_t> capability_codes(const CapabilityList& list) {
  std::vector<std::uint8_t> out;
  for (auto c : list) {
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

CapabilityList capabilities_from_codes(const std::vector<std::uint8_t>& codes) {
  CapabilityList out;
  for (auto c : codes) {
    // Codes above RestartDevice are dropped silently, which relies on it having the highest value
    // in the enum.
    if (c <= static_cast<std::uint8_t>(Capability::RestartDevice)) {
      out.push_back(static_cast<Capability>(c));
    }
  }
  return out;
}

json::Reader<CapabilityList> capability_list_reader() {
  static const auto list = json::array_of(capability_reader());
  return list;
}

void write_capability_list(json::Writer& w, const CapabilityList& list) {
  w.begin_array();
  for (auto c : list) {
    write_capability(w, c);
  }
  w.end_array();
}

}  // namespace ostrel::local_stores
