#pragma once

#include <memory>

namespace ostrel::window_glue {

// Takes the session's stop request (SIGTERM, SIGINT) from now on, before
// any window exists: a signal that comes meanwhile waits as the window
// system's quit event, and the runner's loop ends on it as soon as it runs.
// Without this, such a signal ends the process at once. Hold the returned
// object until the runner is gone. Once the runner has shut the window
// system down, a stop signal does nothing until the process ends: the
// caller's stop already runs, and a second request (a log-out sends more
// than one) must not end the process in the middle of it.
class StopSignals {
 public:
  static std::unique_ptr<StopSignals> take();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  StopSignals() = default;
};

}  // namespace ostrel::window_glue
