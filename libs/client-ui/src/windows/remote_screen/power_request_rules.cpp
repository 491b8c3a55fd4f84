/*
 * Decides in each frame whether the power request window shows, its size and whether its answers
 * are enabled, from the pending request and the record the caller keeps.
 */
#include "ostrel/client_ui/windows/remote_screen/power_request_rules.hpp"

namespace ostrel::client_ui::remote_screen {

std::optional<PowerRequestWindowFrame> power_request_window_frame(
    PowerRequestWindowRecord& record, std::optional<PendingPowerRequest> pending, double now) {
  if (!pending) {
    record = {};
    return std::nullopt;
  }
  // Another identity restarts the delay, so answers are disabled again for a request that replaces
  // one on screen.
  if (!record.shown || record.identity != pending->identity) {
    record = {.shown = true, .identity = pending->identity, .first_shown = now, .body_flag = false};
  }
  return PowerRequestWindowFrame{
      .answers_enabled = now - record.first_shown >= kPowerAnswerDelaySeconds,
      .inner_size = {460.0f, pending->tall ? 210.0f : 170.0f}};
}

}  // namespace ostrel::client_ui::remote_screen
