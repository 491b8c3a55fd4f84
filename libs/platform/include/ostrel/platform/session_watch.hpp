#pragma once

// The end-of-session (sign-out) watch. Windows asks every top-level window
// before a sign-out; Linux desktops have no such query that a program can
// answer without a session-bus dependency, so this backend reports that it
// cannot watch, which the sign-out watch's callers accept as a quiet failure.

#include <functional>
#include <string>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

struct SessionWatchUnavailable {
  std::string reason;
};

// Runs the watch on the calling thread until the process ends, calling
// on_sign_out when the user signs out. Returns at once with the reason when
// the platform cannot watch.
expected<void, SessionWatchUnavailable> run_session_end_watch(
    const std::function<void()>& on_sign_out);

}  // namespace ostrel::platform
