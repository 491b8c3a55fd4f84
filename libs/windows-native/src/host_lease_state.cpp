#include "ostrel/windows-native/host_lease_state.hpp"

namespace ostrel::windows_native {

bool host_lease_valid(const HostLeaseState& state, base::MonoTime now) {
  return state.deadline && now < *state.deadline;
}

void record_held_input(HostLeaseState& state, const InputRequest& request) {
  if (const auto* b = std::get_if<ButtonRequest>(&request)) {
    if (b->button < kHeldButtons) {
      state.held.buttons[b->button] = b->down;
    }
  } else if (const auto* k = std::get_if<KeyRequest>(&request)) {
    const HeldKey key{k->scan_code, k->extended, k->virtual_key};
    if (k->down) {
      state.held.keys.insert(key);
    } else {
      state.held.keys.erase(key);
    }
  }
}

std::vector<HeldKey> take_held_keys(HeldInput& held) {
  std::vector<HeldKey> keys(held.keys.begin(), held.keys.end());
  held.keys.clear();
  return keys;
}

std::vector<std::uint8_t> take_held_buttons(HeldInput& held) {
  std::vector<std::uint8_t> buttons;
  for (std::size_t i = 0; i < kHeldButtons; ++i) {
    if (held.buttons[i]) {
      buttons.push_back(static_cast<std::uint8_t>(i));
      held.buttons[i] = false;
    }
  }
  return buttons;
}

ReleasedInput end_host_lease(HostLeaseState& state) {
  state.deadline.reset();
  state.restart_permit = false;
  ReleasedInput out;
  out.keys = take_held_keys(state.held);
  out.buttons = take_held_buttons(state.held);
  return out;
}

std::optional<ReleasedInput> end_expired_host_lease(HostLeaseState& state, base::MonoTime now) {
  if (!state.deadline || now < *state.deadline) {
    return std::nullopt;
  }
  return end_host_lease(state);
}

}  // namespace ostrel::windows_native
