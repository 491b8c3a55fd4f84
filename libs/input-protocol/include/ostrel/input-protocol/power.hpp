#pragma once

// The values of a remote restart on the wire, for both sides of a session.
//
// Request, viewer to host: input-channel message type 8 (PowerRequest in
// input_event.hpp) whose byte is a PowerMode. Replies, host to viewer:
// cursor-channel message type 8 (Notice in cursor_message.hpp) carrying one
// of the codes below; the same message also carries the host notices 1, 2,
// 10 and 11, so only 3 to 9 are power replies.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::input_protocol {

enum class PowerMode : std::uint8_t {
  restart = 0,    // restart; the boot configuration is not changed
  safe_mode = 1,  // restart into safe mode with networking
  normal = 2,     // remove any safe-mode boot setting, then restart
};

// Nothing for a byte above 2.
inline std::optional<PowerMode> power_mode_of(std::uint8_t byte) {
  if (byte > 2) {
    return std::nullopt;
  }
  return static_cast<PowerMode>(byte);
}

// "restart", "safe_mode", "normal" (also the usage-event outcomes).
inline std::string_view power_mode_name(PowerMode mode) {
  switch (mode) {
    case PowerMode::restart:
      return "restart";
    case PowerMode::safe_mode:
      return "safe_mode";
    case PowerMode::normal:
      return "normal";
  }
  return "restart";
}

namespace power_reply {
inline constexpr std::uint8_t kAsking = 3;           // the person at the computer is asked
inline constexpr std::uint8_t kRestartingPlain = 4;  // reconnecting needs no new consent
inline constexpr std::uint8_t kRestartingAsk = 5;    // reconnecting needs a new consent
inline constexpr std::uint8_t kDeclined = 6;         // refused, too late or not answered
inline constexpr std::uint8_t kUnavailable = 7;      // no right, no session, service refused
inline constexpr std::uint8_t kSignedOutPlain = 8;   // signed out; no new consent needed
inline constexpr std::uint8_t kSignedOutAsk = 9;     // signed out; a new consent needed

inline constexpr bool is_power_reply(std::uint8_t code) {
  return code >= kAsking && code <= kSignedOutAsk;
}
}  // namespace power_reply

}  // namespace ostrel::input_protocol
