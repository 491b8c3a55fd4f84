#include "ostrel/window_glue/stop_signals.hpp"

#include <SDL.h>

namespace ostrel::window_glue {

std::unique_ptr<StopSignals> StopSignals::take() {
  // The event subsystem installs the quit handlers for SIGTERM and SIGINT
  // (where their action is still the default) and keeps its queue until
  // the runner's own start counts it once more.
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
    return nullptr;
  }
  return std::unique_ptr<StopSignals>(new StopSignals());
}

StopSignals::~StopSignals() {
  if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
}

}  // namespace ostrel::window_glue
