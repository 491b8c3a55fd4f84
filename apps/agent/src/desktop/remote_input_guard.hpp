#pragma once

// The remote-input guard: while a supporter with control_input moves this
// computer's pointer, a click on the host's own controls may be theirs. For
// 3 seconds after the last remote input event (3.000 s still counts) every
// action that widens what a supporter may do is refused: the guard asks the
// action what it changes (client_ui::access_change: a right or switch turned
// on, a device trusted or unblocked, a key accepted, a request or prompt
// accepted, a grant widened, the service installed, an account joined) and
// refuses every change but none.

#include <chrono>
#include <functional>
#include <optional>

#include "ostrel/client_ui/app_action.hpp"

namespace ostrel::agent::desktop {

inline constexpr std::chrono::milliseconds kRemoteInputGuard{3000};

class RemoteInputGuard {
 public:
  // How long ago the host's input engine applied the last remote input;
  // none before any.
  using SinceRemoteInput = std::function<std::optional<std::chrono::milliseconds>()>;
  explicit RemoteInputGuard(SinceRemoteInput since) : since_(std::move(since)) {}

  bool remote_input_recent() const;
  bool refuses(const client_ui::AppAction& action) const;

 private:
  SinceRemoteInput since_;
};

}  // namespace ostrel::agent::desktop
