// Steps 9 sound, 10 recording.
#include "session_run.hpp"

namespace ostrel::agent::session {

StepGroup sound_steps() {
  StepGroup g;
  g.steps = {9, 10};
  g.run = [](SessionRun& run, int step) { run.log.skipped(step, "not driven yet"); };
  return g;
}

}  // namespace ostrel::agent::session
