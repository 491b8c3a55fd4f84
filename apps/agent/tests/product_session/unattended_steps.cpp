// Steps 14 unattended access, 15 a changed device key.
#include "session_run.hpp"

namespace ostrel::agent::session {

StepGroup unattended_steps() {
  StepGroup g;
  g.steps = {14, 15};
  g.run = [](SessionRun& run, int step) { run.log.skipped(step, "not driven yet"); };
  return g;
}

}  // namespace ostrel::agent::session
