#pragma once

// The service's side of the service manager on this platform (systemd, a
// unit of Type=notify). The calling thread stands for the control
// dispatcher and the body runs on a thread of its own ("host-service"):
//
//   - readiness: "STATUS=start pending", then "READY=1" with
//     "STATUS=running" over NOTIFY_SOCKET (sd_notify) once the body runs;
//   - stop: SIGTERM (and SIGINT) sets the stop flag; "STOPPING=1" with
//     "STATUS=stop pending" is reported when it is seen (within 100 ms);
//   - the user-defined control 200: SIGUSR1 sets the update-nudge flag;
//   - a body that returns after a stop reports "STATUS=stopped" and the
//     dispatcher returns; one that returns without a stop logs
//     "svc_body_returned" and ends the process with exit code 4, so that the
//     unit's Restart= starts it again.
//
// The signals are blocked in the body's thread and every thread it starts;
// the handlers only set the two flags. Without NOTIFY_SOCKET the process was
// not started by the service manager: Api "service_dispatch" with the
// Windows error of a dispatcher outside a service (1063).

#include <atomic>
#include <chrono>
#include <functional>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::agent {

inline constexpr std::uint32_t kNotAServiceError = 1063;

// Shared between the control handling and the body; read and written atomically.
struct ServiceFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> update_nudge{false};
};
static_assert(std::atomic<bool>::is_always_lock_free);

using ServiceBody = std::function<void(ServiceFlags&)>;

expected<void, platform::NativeError> dispatch_host_service(const ServiceBody& body);

// Returns as soon as the flag is set or the time has passed (checked every 100 ms).
void wait_flag_or_timeout(const std::atomic<bool>& flag, std::chrono::milliseconds limit);

}  // namespace ostrel::agent
