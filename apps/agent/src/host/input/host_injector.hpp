#pragma once

// The injection front end of the input engine: every key, character,
// pointer, wheel and modifier request goes through the host link to the
// privileged host when one is installed and answers it, else into the local
// input (windows_native::LocalInjection). Answers: 2 applied, 1 refused.
//
// Host-link requests (payload little-endian): 3 pointer move {display u32,
// x u16, y u16}, 4 button {button, down}, 5 wheel {horizontal i16,
// vertical i16}, 6 key (input_protocol::InputInjector), 7 character
// {character u32, down, Ctrl wrap}, 8 modifier release {mask byte},
// 10 Secure Attention Sequence.

#include <cstdint>
#include <memory>

#include "ostrel/input-protocol/input_injector.hpp"
#include "ostrel/platform/host_link.hpp"
#include "ostrel/windows-native/input_injection.hpp"

namespace ostrel::agent {

inline constexpr std::uint8_t kHostPointerMove = 3;
inline constexpr std::uint8_t kHostButton = 4;
inline constexpr std::uint8_t kHostWheel = 5;
inline constexpr std::uint8_t kHostCharacter = 7;

inline constexpr std::uint8_t kInputApplied = 2;
inline constexpr std::uint8_t kInputRefused = 1;
inline constexpr std::uint8_t kInputImpossible = 0;

class HostInjector {
 public:
  // The local injection must outlive the injector.
  HostInjector(std::shared_ptr<platform::HostLink> link, std::uint32_t display,
               windows_native::LocalInjection& local);

  // Caps Lock is never sent and answers 2.
  std::uint8_t inject_key(std::uint8_t index, bool down);
  // A character; a press typed while Alt is held without Ctrl asks for the wrap.
  std::uint8_t type_char(std::uint8_t index, std::uint32_t ch, bool down,
                         std::uint32_t remote_mask);
  std::uint8_t move_pointer(std::uint16_t x, std::uint16_t y);
  // Moves to (x, y) first; a failed extra button (3, 4) is tried once more locally.
  std::uint8_t press_button(std::uint8_t button, bool down, std::uint16_t x, std::uint16_t y);
  std::uint8_t scroll(std::int16_t horizontal, std::int16_t vertical);
  // Releases the modifiers the system shows down that the remote mask lacks.
  void release_modifiers(std::uint32_t remote_mask);
  // Releases these groups (bit 0 Shift, 1 Ctrl, 2 Alt, 3 Windows key) when
  // the system shows them down: host-link request 8, else locally.
  void release_modifier_groups(std::uint8_t groups);
  bool send_sas();

  bool has_host_link() const { return link_ != nullptr; }
  // Whether the last injection went through the host link.
  bool last_used_host_link() const { return last_via_host_; }
  std::uint32_t display() const { return display_; }
  windows_native::LocalInjection& local() { return local_; }
  // The key and layout part, for the typeable and lock-chord predicates.
  input_protocol::InputInjector& keys() { return keys_; }

 private:
  // One host-link request; 2 or 1 when the host answered, none otherwise.
  std::optional<std::uint8_t> via_host(std::uint8_t type, std::span<const std::uint8_t> payload);
  std::uint8_t local_answer(windows_native::InjectStatus status) {
    last_via_host_ = false;
    return status == windows_native::kInjectDone ? kInputApplied : kInputRefused;
  }

  std::shared_ptr<platform::HostLink> link_;
  std::uint32_t display_;
  windows_native::LocalInjection& local_;
  input_protocol::InputInjector keys_;
  bool last_via_host_ = false;
};

}  // namespace ostrel::agent
