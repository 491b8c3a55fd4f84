/*
 * Starts threads that carry a short name and turns off SIGPIPE for the process. A spawned thread
 * names itself before running its function, because the naming call acts on the calling thread.
 * Long names go through a fixed table first and are cut only when no row matches.
 */
#include "ostrel/base/thread.hpp"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <utility>

namespace ostrel::base {

namespace {

struct NameMapping {
  std::string_view name;
  std::string_view linux_name;
};

// Thread names longer than Linux allows, with their short forms. Add a row
// when a thread with a longer name appears.
constexpr std::array kLongNames{
    NameMapping{"agent-runtime", "agent-runtime"},
    NameMapping{"clipboard-owner", "clip-owner"},
    NameMapping{"capture-helper-stderr", "capture-stderr"},
    NameMapping{"hevc-probe-output", "hevc-probe-out"},
    NameMapping{"process-spawner", "proc-spawner"},
    NameMapping{"usage-uploader", "usage-upload"},
    NameMapping{"viewer-worker", "viewer-worker"},
    NameMapping{"update-stage-sweep", "update-sweep"},
    NameMapping{"zelkor-diagnostics", "zelkor-diag"},
};

}  // namespace

std::string linux_thread_name(std::string_view name) {
  for (const auto& m : kLongNames) {
    if (m.name == name) {
      return std::string(m.linux_name);
    }
  }
  // Linux holds 16 bytes including the terminating NUL, so 15 remain; pthread_setname_np refuses a
  // longer name instead of cutting it.
  return std::string(name.substr(0, 15));
}

void set_current_thread_name(std::string_view name) {
  const std::string short_name = linux_thread_name(name);
  ::pthread_setname_np(::pthread_self(), short_name.c_str());
}

std::thread spawn_named(std::string name, std::function<void()> fn) {
  return std::thread([name = std::move(name), fn = std::move(fn)] {
    set_current_thread_name(name);
    fn();
  });
}

// With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending the
// process.
void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace ostrel::base
