#pragma once

// What the desktop program does about the host service: the request that
// runs the install or uninstall command elevated on the thread
// "service-install" (its body is run_service_install, core/service_worker),
// and the two nudges of the agent runtime's service check: starting a
// stopped service again (at most once a minute) and asking the service to
// look for an update (at most once every five minutes).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_shared.hpp"
#include "errors/any_error.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kInstallNeedsDevice =
    "Sunucuya bağlanılınca kurulabilir. İnternet bağlantınızı kontrol edip biraz sonra yeniden "
    "deneyin.";
inline constexpr std::string_view kInstallAwaitingApproval =
    "Yönetici onayı bekleniyor: açık olan onay penceresini tamamlayın.";

// How the request reaches the world; tests replace these.
struct ServiceInstallPorts {
  std::function<std::optional<std::filesystem::path>()> executable;
  // Runs the program elevated and waits (at most 120 s): its exit code, 259
  // when it still runs, nothing when it was declined or did not start.
  std::function<std::optional<int>(const std::filesystem::path&, const std::vector<std::string>&)>
      run_elevated;
  static ServiceInstallPorts production();
};
ServiceInstallPorts& service_install_ports();

// Set while an elevated install or uninstall runs.
std::atomic<bool>& service_install_running();

// Returns at once; the outcome arrives later as a usage event and a notice.
Result<> request_service_install(bool install, std::optional<std::string> device_id,
                                 std::shared_ptr<AppShared> app);

class ServiceNudges {
 public:
  struct Ports {
    const base::Clock* clock = &base::system_clock();
    std::function<expected<void, platform::NativeError>()> start;
    std::function<bool()> send_nudge;
    std::function<void(std::string_view)> record;  // record_host_service_event
  };
  explicit ServiceNudges(Ports ports) : ports_(std::move(ports)) {}

  // state as HostServiceProbe numbers it (3: stopped with exit_code).
  void try_start(std::uint8_t state, std::uint32_t exit_code);
  void nudge_update();

 private:
  Ports ports_;
  std::mutex start_mutex_;
  std::optional<base::MonoTime> last_start_;
  std::mutex nudge_mutex_;
  std::optional<base::MonoTime> last_nudge_;
};

// The process-wide nudges on the installed service.
ServiceNudges& service_nudges();
void try_start_host_service(std::uint8_t state, std::uint32_t exit_code);
void nudge_host_service_update();

}  // namespace ostrel::agent
