#pragma once

// The system's service manager: systemd, reached over the system bus
// (org.freedesktop.systemd1 through libsystemd's sd-bus), and the unit files
// it reads.
//
// A service is a unit "<name>.service" whose file lies in
// "etc/systemd/system" under the system root (system_root.hpp); installing
// one writes that file (Type=notify, restart on failure), reloads the
// manager and enables the unit for multi-user.target. Querying loads the
// unit and reads its load and active state, its main process and how that
// process last ended. The manager's connection honours
// DBUS_SYSTEM_BUS_ADDRESS (the tests' private bus).
//
// What comes back from the bus is typed by sd-bus; every text is also
// bounded here (at most 256 bytes) before it is kept.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/expected.hpp"

struct sd_bus;

namespace ostrel::platform {

inline constexpr std::string_view kUnitFolder = "etc/systemd/system";

struct ServiceError {
  enum class Kind : std::uint8_t {
    NoManager,  // the system bus or the manager could not be reached
    NoSuchUnit,
    NoProcess,  // the unit has no main process to signal
    Denied,
    Invalid,  // a name or a setting the manager or this layer refuses
    Failed,   // any other failure of a call or a file
  };
  Kind kind = Kind::Failed;
  int err = 0;       // errno value (positive), 0 when none
  std::string name;  // the D-Bus error name, when the manager sent one
  std::string message;
};

// One service unit as this program writes it.
struct ServiceUnit {
  std::string name;  // without ".service"
  std::string description;
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> environment;
  // Restart=on-failure after this delay, at most `start_limit_burst` starts
  // within `start_limit_interval` (the first start counts).
  std::chrono::milliseconds restart_delay{5000};
  std::uint32_t start_limit_burst = 4;
  std::chrono::seconds start_limit_interval{86400};
  std::string wanted_by = "multi-user.target";
};

struct UnitStatus {
  std::string load_state;    // "loaded", "not-found", "bad-setting", ...
  std::string active_state;  // "active", "activating", "deactivating", "inactive", "failed", ...
  std::string sub_state;     // "running", "auto-restart", "dead", ...
  std::string result;        // "success", "exit-code", "signal", "start-limit-hit", ...
  std::uint32_t main_pid = 0;
  // How the main process last ended: 0 not yet, 1 exited with `exec_status`,
  // 2 killed and 3 dumped by the signal `exec_status`.
  std::int32_t exec_code = 0;
  std::int32_t exec_status = 0;

  bool loaded() const { return load_state == "loaded"; }
  bool active() const { return active_state == "active"; }
  bool stopped() const { return active_state == "inactive" || active_state == "failed"; }
};

// "<name>.service"; nothing when the name has characters a unit name may not.
std::optional<std::string> service_unit_name(std::string_view name);

// The unit file's text; Invalid for a name, description, program, argument
// or variable that would not survive the unit file's syntax (control
// characters, a relative program, a variable name outside [A-Za-z_0-9]).
expected<std::string, ServiceError> service_unit_text(const ServiceUnit& unit);
// <root>/etc/systemd/system/<name>.service; nothing without a system root.
std::optional<std::filesystem::path> service_unit_path(std::string_view name);
// Writes the file (root-owned folder, mode 0644, through a temporary file);
// true when its content changed.
expected<bool, ServiceError> write_service_unit(const ServiceUnit& unit);
// Removes the file and its drop-in folder; true when there was a file.
expected<bool, ServiceError> remove_service_unit(std::string_view name);

class ServiceManager {
 public:
  // A connection to the system bus.
  static expected<ServiceManager, ServiceError> connect();
  ~ServiceManager();
  ServiceManager(ServiceManager&& o) noexcept;
  ServiceManager& operator=(ServiceManager&& o) noexcept;
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // The unit is loaded when it is not yet: a unit without a file reads as
  // "not-found".
  expected<UnitStatus, ServiceError> status(std::string_view name);
  expected<void, ServiceError> start(std::string_view name);
  expected<void, ServiceError> stop(std::string_view name);
  // Sends the signal to the unit's main process.
  expected<void, ServiceError> kill(std::string_view name, int signal);
  expected<void, ServiceError> reset_failed(std::string_view name);
  expected<void, ServiceError> reload();
  expected<void, ServiceError> enable(std::string_view name);
  expected<void, ServiceError> disable(std::string_view name);

 private:
  explicit ServiceManager(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_ = nullptr;
};

}  // namespace ostrel::platform
