#pragma once

// Texts of the remote-screen window that follow from plain values: the
// connection time of the top bar and the status of a remote restart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::client_ui::remote_screen {

// Whole seconds since the first picture (negative counts as 0): "m:ss"
// below an hour, else "h:mm:ss"; the leading number is not padded.
std::string connection_time_text(double elapsed_seconds);

// The remote restart's state codes.
enum class PowerState : std::uint8_t {
  Idle = 0,
  Requested = 1,
  AwaitingApproval = 2,
  Restarting = 3,
  SignedOut = 4,
  Declined = 5,
  Unavailable = 6,
};

// The translated status of a remote restart, or none: a refusal shows for
// 8 seconds, an unavailable restart for 10 and a sent request for 15.
std::optional<std::string_view> power_status_text(std::uint8_t state,
                                                  bool reconnects_without_asking,
                                                  float seconds_since_change);

}  // namespace ostrel::client_ui::remote_screen
