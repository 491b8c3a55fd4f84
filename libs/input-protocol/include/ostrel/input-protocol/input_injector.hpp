#pragma once

#include <cstdint>
#include <memory>

#include "ostrel/platform/host_link.hpp"
#include "ostrel/platform/keyboard.hpp"

namespace ostrel::input_protocol {

enum class InjectResult { Done, Failed, NotInjected };

// Host-link request types of the injector.
inline constexpr std::uint8_t kHostKeyEvent = 6;
inline constexpr std::uint8_t kHostReleaseModifiers = 8;
inline constexpr std::uint8_t kHostSecureAttention = 10;

// Turns keys, modifier releases and Secure Attention requests into input:
// through the host link when one is established, else into the local queue.
class InputInjector {
 public:
  // Takes the current process-wide host link.
  InputInjector(std::uint8_t mode, platform::LocalInput& local);
  InputInjector(std::uint8_t mode, platform::LocalInput& local,
                std::shared_ptr<platform::HostLink> link);

  bool send_sas();
  void release_modifiers(std::uint32_t wanted);
  InjectResult inject_key(std::uint8_t index, bool down);

  std::uint8_t mode() const { return mode_; }
  bool last_used_host_link() const { return last_via_host_; }
  platform::LocalInput& local() { return local_; }

 private:
  std::shared_ptr<platform::HostLink> link_;
  platform::LocalInput& local_;
  std::uint8_t mode_;
  bool last_via_host_ = false;
};

// Whether pressing the key types the character on the host's layout with
// the modifiers held.
bool is_char_typeable(InputInjector& injector, std::uint8_t index, std::uint32_t ch,
                      std::uint32_t held);
// The Windows key with L.
bool is_lock_screen_chord(InputInjector& injector, std::uint8_t index, std::uint32_t ch,
                          std::uint32_t held);

}  // namespace ostrel::input_protocol
