#pragma once

// Keeping the host computer awake while a session runs: every hold records
// the usage event "host_awake" ("on" or "failed"); the first successful one
// starts the keep-awake worker (windows-native keep_awake.hpp), nudges the
// pointer by one pixel and back, and records "saver_lock" when a screen
// saver that locks on resume is set up. A failed start is tried again by the
// next hold. Holds are never given back: the worker runs until the process
// ends.

#include <functional>
#include <memory>
#include <mutex>

namespace ostrel::agent {

class KeepAwakeHolder {
 public:
  // The start step: a token that keeps the computer awake, or null.
  using Start = std::function<std::shared_ptr<void>()>;
  explicit KeepAwakeHolder(Start start) : start_(std::move(start)) {}

  // Takes a hold (starting the worker when none runs) and records its outcome.
  void hold();
  bool awake();

 private:
  std::mutex mutex_;
  std::shared_ptr<void> awake_token_;
  Start start_;
};

// The process's holder after taking a hold.
std::shared_ptr<KeepAwakeHolder> hold_host_awake();
// The holder's start step: the worker, the pointer nudge and the saver check.
std::shared_ptr<void> start_host_awake();

}  // namespace ostrel::agent
