#include "host/input/host_input_event.hpp"

#include <type_traits>

namespace ostrel::agent {

HostInputEvent to_host_input_event(const input_protocol::InputEvent& event) {
  return std::visit(
      [](const auto& e) -> HostInputEvent {
        using T = std::decay_t<decltype(e)>;
        namespace ip = input_protocol;
        if constexpr (std::is_same_v<T, ip::PointerMove>) {
          return HostInputEvent::mouse_move(e.x, e.y);
        } else if constexpr (std::is_same_v<T, ip::PointerButton>) {
          return HostInputEvent::mouse_button(e.button, e.pressed, e.x, e.y);
        } else if constexpr (std::is_same_v<T, ip::Wheel>) {
          return HostInputEvent::wheel(e.dx, e.dy);
        } else if constexpr (std::is_same_v<T, ip::KeyEvent>) {
          return HostInputEvent::key(e.key, e.pressed);
        } else if constexpr (std::is_same_v<T, ip::ReleaseAll>) {
          return HostInputEvent::release_all();
        } else if constexpr (std::is_same_v<T, ip::TextEvent>) {
          return HostInputEvent::key_text(e.key, e.character);
        } else if constexpr (std::is_same_v<T, ip::SecureAttention>) {
          return HostInputEvent::secure_attention();
        } else {
          return HostInputEvent::power_request(e.action);
        }
      },
      event);
}

std::optional<HostInputEvent> decode_host_input(std::span<const std::uint8_t> message) {
  auto decoded = input_protocol::decode_input_event(message);
  if (!decoded) {
    return std::nullopt;
  }
  return to_host_input_event(*decoded);
}

}  // namespace ostrel::agent
