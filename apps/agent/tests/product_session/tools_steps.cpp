// Steps 7 terminal, 8 port forward.
#include "session_run.hpp"

namespace ostrel::agent::session {

StepGroup tools_steps() {
  StepGroup g;
  g.steps = {7, 8};
  g.run = [](SessionRun& run, int step) { run.log.skipped(step, "not driven yet"); };
  return g;
}

}  // namespace ostrel::agent::session
