// Steps 12 restart and back.
#include "session_run.hpp"

namespace ostrel::agent::session {

StepGroup restart_steps() {
  StepGroup g;
  g.steps = {12};
  g.run = [](SessionRun& run, int step) { run.log.skipped(step, "not driven yet"); };
  return g;
}

}  // namespace ostrel::agent::session
