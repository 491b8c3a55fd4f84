#include "ostrel/window_glue/stop_signals.hpp"

#include <SDL.h>
#include <signal.h>

#include <cerrno>
#include <cstddef>

namespace ostrel::window_glue {

namespace {

using Handler = void (*)(int);

constexpr int kStopSignals[] = {SIGTERM, SIGINT};
constexpr std::size_t kCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The window system's own handler of each stop signal, written before ours
// is installed and never again.
Handler g_queue_handler[kCount] = {};

std::size_t slot_of(int sig) {
  return sig == kStopSignals[0] ? 0 : 1;
}

void install(int sig);

// Hands the signal to the window system's handler, which queues the quit
// event while the event queue runs and only marks it once the queue is
// shut down, and stays the signal's handler: the window system puts the
// default action back only where its own handler is installed, so a stop
// signal that comes while the program stops (after the runner's loop has
// ended) never ends the process in the middle of it.
void on_stop_signal(int sig) {
  const int saved_errno = errno;
  if (const Handler queue = g_queue_handler[slot_of(sig)]; queue != nullptr) {
    queue(sig);  // it installs itself again
  }
  install(sig);
  errno = saved_errno;
}

void install(int sig) {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)sigaction(sig, &action, nullptr);
}

Handler current_handler(int sig) {
  struct sigaction action {};
  if (sigaction(sig, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) != 0) {
    return nullptr;
  }
  return action.sa_handler;
}

}  // namespace

std::unique_ptr<StopSignals> StopSignals::take() {
  Handler before[kCount] = {};
  for (std::size_t i = 0; i < kCount; ++i) {
    before[i] = current_handler(kStopSignals[i]);
  }
  // The event subsystem installs the quit handlers for SIGTERM and SIGINT
  // (where their action is still the default) and keeps its queue until
  // the runner's own start counts it once more.
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
    return nullptr;
  }
  // Where the window system installed its handler, ours goes in front of it
  // and stays until the process ends.
  for (std::size_t i = 0; i < kCount; ++i) {
    const Handler now = current_handler(kStopSignals[i]);
    if (before[i] == SIG_DFL && now != nullptr && now != SIG_DFL && now != SIG_IGN &&
        now != on_stop_signal) {
      g_queue_handler[i] = now;
      install(kStopSignals[i]);
    }
  }
  return std::unique_ptr<StopSignals>(new StopSignals());
}

StopSignals::~StopSignals() {
  if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
}

}  // namespace ostrel::window_glue
