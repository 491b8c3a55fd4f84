#include "host/input/host_injector.hpp"

#include <array>

#include "ostrel/input-protocol/key_table.hpp"

namespace ostrel::agent {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

constexpr std::array<std::uint32_t, 4> kGroupMasks = {platform::kModShift, platform::kModCtrl,
                                                      platform::kModAlt, platform::kModMeta};

}  // namespace

HostInjector::HostInjector(std::shared_ptr<platform::HostLink> link, std::uint32_t display,
                           windows_native::LocalInjection& local)
    : link_(link),
      display_(display),
      local_(local),
      keys_(static_cast<std::uint8_t>(display), local, std::move(link)) {}

std::optional<std::uint8_t> HostInjector::via_host(std::uint8_t type,
                                                   std::span<const std::uint8_t> payload) {
  if (!link_) {
    return std::nullopt;
  }
  const std::uint8_t r = link_->send_request(type, payload);
  if (r == platform::HostLink::kDone || r == platform::HostLink::kRefused) {
    last_via_host_ = true;
    return r == platform::HostLink::kDone ? kInputApplied : kInputRefused;
  }
  return std::nullopt;
}

std::uint8_t HostInjector::inject_key(std::uint8_t index, bool down) {
  if (index >= input_protocol::kKeyCount) {
    return kInputImpossible;
  }
  const auto r = keys_.inject_key(index, down);
  if (!input_protocol::is_caps_lock_key(index)) {
    last_via_host_ = keys_.last_used_host_link();
  }
  return r == input_protocol::InjectResult::Failed ? kInputRefused : kInputApplied;
}

std::uint8_t HostInjector::type_char(std::uint8_t /*index*/, std::uint32_t ch, bool down,
                                     std::uint32_t remote_mask) {
  const bool wrap =
      down && (remote_mask & platform::kModAlt) != 0 && (remote_mask & platform::kModCtrl) == 0;
  std::uint8_t payload[6];
  put32(payload, ch);
  payload[4] = down ? 1 : 0;
  payload[5] = wrap ? 1 : 0;
  if (auto r = via_host(kHostCharacter, payload)) {
    return *r;
  }
  return local_answer(local_.send_unicode_char(ch, down, wrap));
}

std::uint8_t HostInjector::move_pointer(std::uint16_t x, std::uint16_t y) {
  std::uint8_t payload[8];
  put32(payload, display_);
  put16(payload + 4, x);
  put16(payload + 6, y);
  if (auto r = via_host(kHostPointerMove, payload)) {
    return *r;
  }
  return local_answer(local_.send_mouse_move(display_, x, y));
}

std::uint8_t HostInjector::press_button(std::uint8_t button, bool down, std::uint16_t x,
                                        std::uint16_t y) {
  if (move_pointer(x, y) != kInputApplied) {
    return kInputRefused;
  }
  const std::uint8_t payload[2] = {button, static_cast<std::uint8_t>(down ? 1 : 0)};
  if (auto r = via_host(kHostButton, payload)) {
    if (*r == kInputApplied || (button != 3 && button != 4)) {
      return *r;
    }
    // The extra buttons once more on this desktop.
    return local_answer(local_.send_mouse_button(button, down));
  }
  const std::uint8_t r = local_answer(local_.send_mouse_button(button, down));
  if (r != kInputApplied && (button == 3 || button == 4)) {
    return local_answer(local_.send_mouse_button(button, down));
  }
  return r;
}

std::uint8_t HostInjector::scroll(std::int16_t horizontal, std::int16_t vertical) {
  std::uint8_t payload[4];
  put16(payload, static_cast<std::uint16_t>(horizontal));
  put16(payload + 2, static_cast<std::uint16_t>(vertical));
  if (auto r = via_host(kHostWheel, payload)) {
    return *r;
  }
  return local_answer(local_.send_mouse_wheel(horizontal, vertical));
}

void HostInjector::release_modifiers(std::uint32_t remote_mask) {
  std::uint8_t groups = 0;
  for (std::size_t i = 0; i < kGroupMasks.size(); ++i) {
    if ((remote_mask & kGroupMasks[i]) == 0) {
      groups |= static_cast<std::uint8_t>(1u << i);
    }
  }
  release_modifier_groups(groups);
}

void HostInjector::release_modifier_groups(std::uint8_t groups) {
  const std::uint32_t held = local_.held_modifier_mask();
  std::uint8_t request = 0;
  std::uint32_t local_mask = 0;
  for (std::size_t i = 0; i < kGroupMasks.size(); ++i) {
    if ((groups & (1u << i)) != 0 && (held & kGroupMasks[i]) != 0) {
      request |= static_cast<std::uint8_t>(1u << i);
      local_mask |= kGroupMasks[i];
    }
  }
  if (request == 0) {
    return;
  }
  if (link_) {
    const std::uint8_t payload[1] = {request};
    if (link_->send_request(input_protocol::kHostReleaseModifiers, payload) !=
        platform::HostLink::kNoAnswer) {
      return;
    }
  }
  local_.release_held_modifiers(local_mask);
}

bool HostInjector::send_sas() {
  return keys_.send_sas();
}

}  // namespace ostrel::agent
