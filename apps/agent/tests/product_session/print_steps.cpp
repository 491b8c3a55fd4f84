// Steps 11 print.
#include "session_run.hpp"

namespace ostrel::agent::session {

StepGroup print_steps() {
  StepGroup g;
  g.steps = {11};
  g.run = [](SessionRun& run, int step) { run.log.skipped(step, "not driven yet"); };
  return g;
}

}  // namespace ostrel::agent::session
