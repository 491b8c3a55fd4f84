#pragma once

// The progress events a host session sends through its progress callback,
// which the desktop program turns into the status line of the session.

#include <cstdint>
#include <optional>
#include <variant>

namespace ostrel::agent {

struct SessionAuthorized {
  std::optional<std::uint64_t> capture;
  bool connecting = false;
  bool link_lost = false;
};
struct SessionLinkLost {};
struct SessionReconnected {};
struct SessionCaptureStarted {
  std::uint64_t value = 0;
};
struct SessionAnswerPublished {};
// Input injection is not available: the session can only show the screen.
struct SessionViewOnlyHint {};

using HostSessionEvent =
    std::variant<SessionAuthorized, SessionLinkLost, SessionReconnected, SessionCaptureStarted,
                 SessionAnswerPublished, SessionViewOnlyHint>;

}  // namespace ostrel::agent
