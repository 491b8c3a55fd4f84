#include "host/session/reconnect_window.hpp"

namespace ostrel::agent {

ReconnectWindow::Verdict ReconnectWindow::on_step_error(base::MonoTime now, bool recoverable,
                                                        bool resources_of_running_peer) {
  bool loss = recoverable;
  if (!loss && !resources_tolerated_ && resources_of_running_peer) {
    resources_tolerated_ = true;
    loss = true;
  }
  if (!loss || (lost_since_ && now - *lost_since_ >= kReconnectWindow)) {
    return Verdict::Fatal;
  }
  if (lost_since_) {
    return Verdict::StillLost;
  }
  lost_since_ = now;
  return Verdict::FirstLoss;
}

bool ReconnectWindow::on_step_ok(bool peer_back) {
  if (!lost_since_ || !peer_back) {
    return false;
  }
  lost_since_.reset();
  return true;
}

bool ReconnectWindow::expired(base::MonoTime now) const {
  return lost_since_ && now - *lost_since_ >= kReconnectWindow;
}

}  // namespace ostrel::agent
