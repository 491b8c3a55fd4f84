#include "service_install/service_update_test.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "entry/command_errors.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/service_control.hpp"

namespace ostrel::agent {

namespace wn = windows_native;

ServiceUpdateReport service_update_test_report() {
  // A sorted map: the keys come out in byte order whatever the order here.
  nlohmann::json r = nlohmann::json::object();
  const bool asked = wn::send_update_nudge();
  r["asked"] = asked;
  r["service_state"] = wn::query_host_service_state().text();
  const auto failures = wn::read_host_failures();
  r["host_failures"] = failures ? nlohmann::json(*failures) : nlohmann::json(nullptr);
  r["schema"] = "ostrel-service-update-test-v1";
  r["version"] = std::string(build::version);
  return ServiceUpdateReport{r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             asked};
}

Result<> run_service_update_test() {
  const auto report = service_update_test_report();
  const std::string line = report.text + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fflush(stdout);
  if (!report.asked) {
    return make_unexpected(AnyError(RoleExit{2}));
  }
  return {};
}

}  // namespace ostrel::agent
