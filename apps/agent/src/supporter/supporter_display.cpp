/*
 * Guards one state with a plain mutex: edits run inside it, so they must not call back, and
 * repainting follows unlocking.
 */
#include "supporter/supporter_display.hpp"

namespace ostrel::agent::supporter {

void LocalDisplay::change(const std::function<void(SupporterState&)>& f) {
  {
    std::lock_guard lock(mutex_);
    f(state_);
  }
  if (repaint_) {
    repaint_();
  }
}

SupporterState LocalDisplay::snapshot() {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace ostrel::agent::supporter
