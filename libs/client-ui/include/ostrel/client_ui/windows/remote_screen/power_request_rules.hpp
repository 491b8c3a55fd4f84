#pragma once

// The rules of the small window in which the person at the supported
// computer answers a restart request: which request it shows, since when,
// when its answer buttons come alive and how tall it is.

#include <cstdint>
#include <optional>

#include "ostrel/client_ui/windows/remote_screen/window_size.hpp"

namespace ostrel::client_ui::remote_screen {

// The answer buttons wait this long after a request first shows, so that a
// click meant for something else does not answer it.
inline constexpr double kPowerAnswerDelaySeconds = 1.0;

struct PowerRequestWindowRecord {
  bool shown = false;
  std::uint64_t identity = 0;
  double first_shown = 0.0;  // seconds of the toolkit's clock
  // The window body's own flag, cleared for every new request.
  bool body_flag = false;
  friend bool operator==(const PowerRequestWindowRecord&,
                         const PowerRequestWindowRecord&) = default;
};

struct PendingPowerRequest {
  std::uint64_t identity = 0;
  bool tall = false;
};

struct PowerRequestWindowFrame {
  bool answers_enabled = false;
  SizePoints inner_size;
};

// One frame: without a pending request the record is cleared and no window
// is shown; a new request (another identity, or none shown) restarts the
// delay.
std::optional<PowerRequestWindowFrame> power_request_window_frame(
    PowerRequestWindowRecord& record, std::optional<PendingPowerRequest> pending, double now);

}  // namespace ostrel::client_ui::remote_screen
