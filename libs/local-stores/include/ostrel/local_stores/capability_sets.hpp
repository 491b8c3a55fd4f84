#pragma once

// Capability lists and sets as the grant and re-entry stores use them: the
// three set rules, the covered list of an automatic approval, the list
// without restart_device, the grant editor of the unattended-users page, and
// the JSON form (an array of wire names).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::local_stores {

inline constexpr std::string_view kInvalidPermissions = kInvalidPermissionsText;

// The set in ascending code order, or kInvalidPermissions on a repeated
// value, an empty list, or control_input without view_screen.
expected<CapabilityList, std::string> build_capability_set(const CapabilityList& list);
bool is_valid_capability_set(const CapabilityList& list);
// Comma-separated text to a capability set (an unknown or empty piece is the
// unknown-name error; a set-rule violation kInvalidPermissions).
expected<CapabilityList, std::string> parse_capability_csv(std::string_view text);
// The requested values, in requested order and with repeats kept, that occur in stored.
CapabilityList covered_capabilities(const CapabilityList& requested, const CapabilityList& stored);
CapabilityList capabilities_without_restart(const CapabilityList& list);
// The grant editor: nothing when the result breaks a set rule.
std::optional<CapabilityList> edit_grant_capabilities(const CapabilityList& current,
                                                      const CapabilityList& toggled, bool on);

std::vector<std::uint8_t> capability_codes(const CapabilityList& list);
CapabilityList capabilities_from_codes(const std::vector<std::uint8_t>& codes);

// A JSON array of capability names (an unknown name is an error).
base::json::Reader<CapabilityList> capability_list_reader();
void write_capability_list(base::json::Writer& w, const CapabilityList& list);

}  // namespace ostrel::local_stores
