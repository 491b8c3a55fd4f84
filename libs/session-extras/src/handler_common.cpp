#include "handler_common.hpp"

#include "ostrel/session-extras/handlers.hpp"

namespace ostrel::session_extras {

void UsageOnce::record(std::string_view event, std::string_view outcome) {
  if (seen_.emplace(std::string(event), std::string(outcome)).second && sink_) {
    sink_(event, outcome);
  }
}

namespace detail {

bool receive_chat(RateWindow& window, bool& overflow_noticed, ExtrasShared& shared,
                  std::string_view text, base::MonoTime now) {
  if (!window.allow(now)) {
    if (!overflow_noticed) {
      overflow_noticed = true;
      shared.push_chat_overflow_notice();
    }
    return false;
  }
  overflow_noticed = false;
  auto normalised = normalize_chat_text(text);
  if (!normalised) {
    return false;
  }
  shared.push_received_chat(std::move(*normalised));
  return true;
}

}  // namespace detail
}  // namespace ostrel::session_extras
