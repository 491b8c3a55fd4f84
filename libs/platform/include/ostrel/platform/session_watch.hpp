#pragma once

// The end-of-session (sign-out) watch. Windows asks every top-level window
// before a sign-out. On Linux the equivalent is the X Session Management
// Protocol: where the desktop runs a session manager (SESSION_MANAGER is
// set), the watch registers with it as a client and treats each "save
// yourself" with the shutdown flag as a sign-out; elsewhere it reports that
// it cannot watch, which the sign-out watch's callers accept as a quiet
// failure. XSMP does not tell a sign-out from a shutdown of the computer
// that ends the session: both run the handler.

#include <functional>
#include <string>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

struct SessionWatchUnavailable {
  std::string reason;
};

// Runs the watch on the calling thread, calling on_sign_out (before the
// session manager is answered) each time the session is about to end.
// Returns at once with the reason when there is no session manager or it
// cannot be reached; returns success when the session manager tells the
// client to end, and the reason when the connection breaks.
expected<void, SessionWatchUnavailable> run_session_end_watch(
    const std::function<void()>& on_sign_out);

}  // namespace ostrel::platform
