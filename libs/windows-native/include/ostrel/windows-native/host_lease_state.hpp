#pragma once

// The privileged host's lease and what its injected input holds down.
//
// One HostLeaseState per host process, shared by the request server and the
// lease watch under one mutex (SharedHostLease). A lease is valid while the
// deadline is set and not yet reached. The held input remembers the keys and
// mouse buttons that injected requests pressed and did not release, so that
// the end of a lease (the client went away or its lease ran out) can release
// them: every held key and all five buttons, the two extra buttons included.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/windows-native/host_link_wire.hpp"

namespace ostrel::windows_native {

// A key as the request named it; ordered by scan code, extended flag, then
// virtual key (the order of its fields on the wire).
struct HeldKey {
  std::uint16_t scan_code = 0;
  bool extended = false;
  std::uint16_t virtual_key = 0;
  friend auto operator<=>(const HeldKey&, const HeldKey&) = default;
};

inline constexpr std::size_t kHeldButtons = 5;

struct HeldInput {
  std::set<HeldKey> keys;
  // 0 left, 1 right, 2 middle, 3 first extra, 4 second extra.
  std::array<bool, kHeldButtons> buttons{};
};

struct HostLeaseState {
  std::optional<base::MonoTime> deadline;
  bool restart_permit = false;
  HeldInput held;
};

using SharedHostLease = std::shared_ptr<base::Guarded<HostLeaseState>>;

// What an ended lease leaves to release: keys in set order, buttons by index.
struct ReleasedInput {
  std::vector<HeldKey> keys;
  std::vector<std::uint8_t> buttons;
  bool empty() const { return keys.empty() && buttons.empty(); }
  friend bool operator==(const ReleasedInput&, const ReleasedInput&) = default;
};

bool host_lease_valid(const HostLeaseState& state, base::MonoTime now);

// Button requests below 5 set that button's flag; key presses add the key,
// key releases remove it; everything else changes nothing.
void record_held_input(HostLeaseState& state, const InputRequest& request);
std::vector<HeldKey> take_held_keys(HeldInput& held);
std::vector<std::uint8_t> take_held_buttons(HeldInput& held);
// Clears the deadline and the restart permit and takes everything held.
ReleasedInput end_host_lease(HostLeaseState& state);
// end_host_lease once the deadline is set and reached; otherwise nothing.
std::optional<ReleasedInput> end_expired_host_lease(HostLeaseState& state, base::MonoTime now);

}  // namespace ostrel::windows_native
