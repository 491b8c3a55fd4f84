#include "service_role/service_dispatch.hpp"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "ostrel/base/thread.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/service_control.hpp"

namespace ostrel::agent {

namespace {

constexpr auto kControlPoll = std::chrono::milliseconds(100);

// The process-wide flags the signal handlers set.
ServiceFlags& service_flags() {
  static ServiceFlags flags;
  return flags;
}

extern "C" void on_stop_signal(int) {
  service_flags().stop.store(true);
}

extern "C" void on_user_control(int) {
  service_flags().update_nudge.store(true);
}

bool install_handler(int signo, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(signo, &sa, nullptr) == 0;
}

sigset_t control_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, windows_native::kUpdateNudgeSignal}) {
    sigaddset(&set, s);
  }
  return set;
}

platform::NativeError dispatch_error(std::int32_t code) {
  return platform::NativeError::api("service_dispatch", code);
}

}  // namespace

void wait_flag_or_timeout(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) {
      return;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(kControlPoll, std::chrono::nanoseconds(end - now)));
  }
}

expected<void, platform::NativeError> dispatch_host_service(const ServiceBody& body) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') {
    return make_unexpected(dispatch_error(platform::hresult_from_error(kNotAServiceError)));
  }
  // The service runs in session 0; the hosts it starts run in the seat's.
  platform::mark_service_process();
  ServiceFlags& flags = service_flags();
  if (!install_handler(SIGTERM, on_stop_signal) || !install_handler(SIGINT, on_stop_signal) ||
      !install_handler(windows_native::kUpdateNudgeSignal, on_user_control)) {
    return make_unexpected(platform::NativeError::api_errno("service_dispatch", errno));
  }
  const int told = sd_notify(0, "STATUS=start pending");
  if (told <= 0) {
    return make_unexpected(told < 0
                               ? platform::NativeError::api_errno("service_dispatch", -told)
                               : dispatch_error(platform::hresult_from_error(kNotAServiceError)));
  }

  // The body's thread (and all it starts) leaves the control signals to this one.
  const sigset_t signals = control_signals();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &signals, &previous);
  std::atomic<bool> body_done{false};
  std::thread worker;
  try {
    worker = base::spawn_named("host-service", [&] {
      body(flags);
      body_done.store(true);
    });
  } catch (const std::system_error& e) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return make_unexpected(platform::NativeError::api_errno("service_dispatch", e.code().value()));
  }
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  (void)sd_notify(0, "READY=1\nSTATUS=running");

  bool stop_reported = false;
  while (!body_done.load()) {
    if (!stop_reported && flags.stop.load()) {
      stop_reported = true;
      (void)sd_notify(0, "STOPPING=1\nSTATUS=stop pending");
    }
    std::this_thread::sleep_for(kControlPoll);
  }
  worker.join();
  if (!flags.stop.load()) {
    windows_native::log_host_event("svc_body_returned");
    ::_exit(4);
  }
  if (!stop_reported) {
    (void)sd_notify(0, "STOPPING=1");
  }
  (void)sd_notify(0, "STATUS=stopped");
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return {};
}

}  // namespace ostrel::agent
