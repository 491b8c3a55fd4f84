#include "ostrel/platform/power_manager.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

namespace ostrel::platform {

namespace {

constexpr const char* kDestination = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

struct Bus {
  sd_bus* bus = nullptr;
  Bus() = default;
  Bus(Bus&& other) noexcept : bus(std::exchange(other.bus, nullptr)) {}
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  Bus& operator=(Bus&&) = delete;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct CallError {
  sd_bus_error error{nullptr, nullptr, 0};
  ~CallError() { sd_bus_error_free(&error); }
};

struct Reply {
  sd_bus_message* message = nullptr;
  ~Reply() { sd_bus_message_unref(message); }
};

PowerManagerError failure(PowerManagerError::Kind kind, int r, const sd_bus_error* error) {
  PowerManagerError e;
  e.kind = kind;
  e.error_number = r < 0 ? -r : r;
  if (error != nullptr && sd_bus_error_is_set(error)) {
    e.name = error->name != nullptr ? error->name : "";
    e.message = error->message != nullptr ? error->message : "";
    if (sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED) ||
        sd_bus_error_has_name(error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED)) {
      e.kind = PowerManagerError::Kind::Denied;
    }
  }
  if (e.kind == PowerManagerError::Kind::Failed &&
      (e.error_number == EACCES || e.error_number == EPERM)) {
    e.kind = PowerManagerError::Kind::Denied;
  }
  return e;
}

expected<Bus, PowerManagerError> open_bus() {
  Bus b;
  const int r = sd_bus_open_system(&b.bus);
  if (r < 0) {
    return make_unexpected(failure(PowerManagerError::Kind::NoBus, r, nullptr));
  }
  (void)sd_bus_set_method_call_timeout(b.bus, kPowerCallTimeoutUsec);
  return b;
}

}  // namespace

expected<void, PowerManagerError> schedule_reboot(std::uint64_t at_realtime_usec,
                                                  std::string_view wall_message) {
  auto bus = open_bus();
  if (!bus) {
    return make_unexpected(bus.error());
  }
  {
    const std::string text(wall_message);
    CallError error;
    (void)sd_bus_call_method(bus->bus, kDestination, kPath, kInterface, "SetWallMessage",
                             &error.error, nullptr, "sb", text.c_str(),
                             static_cast<int>(!text.empty()));
  }
  CallError error;
  const int r = sd_bus_call_method(bus->bus, kDestination, kPath, kInterface, "ScheduleShutdown",
                                   &error.error, nullptr, "st", "reboot", at_realtime_usec);
  if (r < 0) {
    return make_unexpected(failure(r == -ENOTCONN || r == -ECONNREFUSED || r == -ENOENT
                                       ? PowerManagerError::Kind::NoBus
                                       : PowerManagerError::Kind::Failed,
                                   r, &error.error));
  }
  return {};
}

expected<bool, PowerManagerError> cancel_scheduled_shutdown() {
  auto bus = open_bus();
  if (!bus) {
    return make_unexpected(bus.error());
  }
  CallError error;
  Reply reply;
  int r = sd_bus_call_method(bus->bus, kDestination, kPath, kInterface, "CancelScheduledShutdown",
                             &error.error, &reply.message, "");
  if (r < 0) {
    return make_unexpected(failure(PowerManagerError::Kind::Failed, r, &error.error));
  }
  int cancelled = 0;
  r = sd_bus_message_read(reply.message, "b", &cancelled);
  if (r < 0) {
    return make_unexpected(failure(PowerManagerError::Kind::Failed, r, nullptr));
  }
  return cancelled != 0;
}

std::uint64_t realtime_now_usec() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace ostrel::platform
