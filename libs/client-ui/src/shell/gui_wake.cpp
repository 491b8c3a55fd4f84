// The wake object and the tray handlers' queue.

#include <utility>

#include "ostrel/client_ui/app_shell.hpp"

namespace ostrel::client_ui {

void GuiWake::wake() {
  std::lock_guard lock(mutex_);
  if (repaint_) {
    repaint_();
  }
}

void GuiWake::wake_after(double seconds) {
  std::lock_guard lock(mutex_);
  if (repaint_after_) {
    repaint_after_(seconds);
  } else if (repaint_) {
    repaint_();
  }
}

void GuiWake::attach(std::function<void()> repaint, std::function<void(double)> repaint_after) {
  std::lock_guard lock(mutex_);
  repaint_ = std::move(repaint);
  repaint_after_ = std::move(repaint_after);
}

void GuiWake::detach() {
  std::lock_guard lock(mutex_);
  repaint_ = nullptr;
  repaint_after_ = nullptr;
}

void TrayQueue::push(TrayAction action) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(action);
  }
  if (wake_) {
    wake_->wake();
  }
}

std::vector<TrayAction> TrayQueue::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

}  // namespace ostrel::client_ui
