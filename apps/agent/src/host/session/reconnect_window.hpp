#pragma once

// The monitor's rule for a lost transport: a recoverable step error starts
// (or continues) the 60 s in which the viewer may reconnect; the first
// Resources error of a peer that had authenticated counts as a loss too,
// a second one does not; the window is over 60 s after the first loss, and
// a step that finds the peer running and authenticated again closes it.
// Time is an argument, so the rule runs on a virtual clock.

#include <chrono>
#include <cstdint>
#include <optional>

#include "ostrel/base/clock.hpp"

namespace ostrel::agent {

inline constexpr std::chrono::seconds kReconnectWindow{60};

class ReconnectWindow {
 public:
  enum class Verdict : std::uint8_t {
    FirstLoss,  // the transport was just lost: reset, tell the viewer's side
    StillLost,  // another loss within the window: reset and keep waiting
    Fatal       // not a loss, or the window is over: the step's error ends it
  };
  // A failed step: whether its error is recoverable, and whether it is a
  // Resources error of a peer that was running and had authenticated.
  Verdict on_step_error(base::MonoTime now, bool recoverable, bool resources_of_running_peer);
  // A successful step; true when it ends a loss (the peer is back).
  bool on_step_ok(bool peer_back);
  bool expired(base::MonoTime now) const;
  bool lost() const { return lost_since_.has_value(); }

 private:
  std::optional<base::MonoTime> lost_since_;
  bool resources_tolerated_ = false;
};

}  // namespace ostrel::agent
