#pragma once

// The service's settling of a pending safe-mode restart at its start. This
// platform has no safe-mode boot: a computer never comes back in safe mode,
// so a pending marker (`SafeBootPending` under SOFTWARE\ostrel of the
// machine registry) is settled as after a normal boot: the marker is
// removed, and the outcome is "safe_mode_left" when it was 2 (the computer
// went through safe mode) or "safe_mode_skipped" otherwise (a prepared
// restart that never reached it); "safe_mode_settle_failed" when it cannot
// be removed. Nothing without a marker.
//
// One function, so that it can be pointed at the power layer's own settle
// once that exists.

#include <optional>
#include <string_view>

namespace ostrel::agent {

inline constexpr std::string_view kSafeBootPendingValue = "SafeBootPending";

std::optional<std::string_view> settle_pending_safe_mode();

}  // namespace ostrel::agent
