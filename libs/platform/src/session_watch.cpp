#include "ostrel/platform/session_watch.hpp"

namespace ostrel::platform {

expected<void, SessionWatchUnavailable> run_session_end_watch(
    const std::function<void()>& on_sign_out) {
  (void)on_sign_out;
  return make_unexpected(SessionWatchUnavailable{
      "no end-of-session query on this platform; sign-outs are not watched"});
}

}  // namespace ostrel::platform
