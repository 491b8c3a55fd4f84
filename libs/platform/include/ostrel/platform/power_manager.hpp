#pragma once

// Restarting the computer through logind: the Manager object of
// "org.freedesktop.login1" on the system bus (libsystemd's sd-bus).
//
//   schedule_reboot(at_usec, message)   SetWallMessage(message, !empty), then
//                                       ScheduleShutdown("reboot", at_usec)
//   cancel_scheduled_shutdown()         CancelScheduledShutdown() -> cancelled?
//
// The time is CLOCK_REALTIME in microseconds, as logind expects it. The bus
// is the one sd_bus_open_system finds: DBUS_SYSTEM_BUS_ADDRESS when the
// environment sets it (the tests point it at a private bus with a mock
// logind), else the system's. Whether the caller may restart is logind's
// (polkit's) decision; this layer only reports the refusal. The program never
// runs reboot, shutdown or systemctl itself.
//
// Each call opens its own connection and closes it again; calls block for at
// most 10 seconds (the method-call time-out).

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

struct PowerManagerError {
  enum class Kind : std::uint8_t {
    NoBus,   // the system bus cannot be reached
    Denied,  // logind (or the bus policy) refused the caller
    Failed,  // any other failure of the call
  };
  Kind kind = Kind::Failed;
  int error_number = 0;  // the positive errno value sd-bus reported
  std::string name;      // the D-Bus error name, when the call got one
  std::string message;
};

inline constexpr std::uint64_t kPowerCallTimeoutUsec = 10'000'000;

// The wall message is cosmetic: an error of SetWallMessage (an older logind
// without it) does not stop the restart.
expected<void, PowerManagerError> schedule_reboot(std::uint64_t at_realtime_usec,
                                                  std::string_view wall_message);
// True when a scheduled shutdown or restart was cancelled, false when none
// was scheduled.
expected<bool, PowerManagerError> cancel_scheduled_shutdown();

// CLOCK_REALTIME now in microseconds.
std::uint64_t realtime_now_usec();

}  // namespace ostrel::platform
