#pragma once

#include <memory>

namespace ostrel::window_glue {

// Takes the session's stop request (SIGTERM, SIGINT) from now on, before
// any window exists: a signal that comes meanwhile waits as the window
// system's quit event, and the runner's loop ends on it as soon as it runs.
// Without this, such a signal ends the process at once. Hold the returned
// object until the runner is gone; once the runner has shut the window
// system down, the default actions are back.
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
