#include "system_host/host_awake.hpp"

#include "ostrel/windows-native/input_injection.hpp"
#include "ostrel/windows-native/keep_awake.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

void KeepAwakeHolder::hold() {
  bool on = false;
  {
    std::lock_guard lock(mutex_);
    if (!awake_token_ && start_) {
      awake_token_ = start_();
    }
    on = awake_token_ != nullptr;
  }
  record_usage_event("host_awake", on ? "on" : "failed");
}

bool KeepAwakeHolder::awake() {
  std::lock_guard lock(mutex_);
  return awake_token_ != nullptr;
}

std::shared_ptr<KeepAwakeHolder> hold_host_awake() {
  static const std::shared_ptr<KeepAwakeHolder> holder =
      std::make_shared<KeepAwakeHolder>(start_host_awake);
  holder->hold();
  return holder;
}

std::shared_ptr<void> start_host_awake() {
  auto worker = windows_native::run_keep_awake();
  if (!worker) {
    return nullptr;
  }
  if (auto local = windows_native::open_local_injection()) {
    (void)local->jiggle_mouse();
  }
  if (windows_native::screen_saver_locks()) {
    record_usage_event("host_awake", "saver_lock");
  }
  return std::make_shared<windows_native::KeepAwakeWorker>(std::move(*worker));
}

}  // namespace ostrel::agent
