#include "system_host/power_test.hpp"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "entry/command_errors.hpp"
#include "errors/error_forms.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/windows-native/safe_mode.hpp"
#include "ostrel/windows-native/system_restart.hpp"

namespace ostrel::agent {

namespace wn = windows_native;

namespace {

void print_line(const std::string& text) {
  const std::string line = text + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fflush(stdout);
}

nlohmann::json optional_bool(const std::optional<bool>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json optional_number(const std::optional<std::uint32_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json error_or_null(const expected<void, wn::NativeError>& r) {
  return r ? nlohmann::json(nullptr) : nlohmann::json(r.error().display());
}

// Read again: safeboot known and not set, no registration, no SafeBootPending.
bool left_clean() {
  return wn::bcd_safeboot_set() == false && !wn::safe_mode_service_registered() &&
         !wn::read_safe_boot_pending();
}

}  // namespace

PowerTestReport power_test_report() {
  // nlohmann::json keeps its members sorted by key.
  nlohmann::json r;
  r["schema"] = "ostrel-power-test-v1";
  r["version"] = std::string(build::version);
  r["safe_mode_now"] = wn::in_safe_mode_now();
  r["boot_value_before"] = optional_bool(wn::bcd_safeboot_set());
  r["marker_before"] = optional_number(wn::read_safe_boot_pending());

  const bool before_known = wn::bcd_safeboot_set().has_value();
  const auto first = wn::prepare_power_mode(wn::PowerMode::safe_mode);
  r["prepare_safe_mode"] = error_or_null(first);
  r["boot_value_set"] = optional_bool(wn::bcd_safeboot_set());
  r["service_registered"] = wn::safe_mode_service_registered();
  r["marker_set"] = optional_number(wn::read_safe_boot_pending());
  const bool confirmed = wn::bcd_safeboot_set() == true && wn::safe_mode_service_registered() &&
                         wn::read_safe_boot_pending() == 1u;

  const auto settle = wn::settle_safe_mode();
  r["settle"] = settle ? nlohmann::json(std::string(*settle)) : nlohmann::json(nullptr);
  r["boot_value_after_settle"] = optional_bool(wn::bcd_safeboot_set());
  r["service_registered_after_settle"] = wn::safe_mode_service_registered();
  r["marker_after_settle"] = optional_number(wn::read_safe_boot_pending());
  const bool settle_clean = settle == wn::kSafeModeSkipped && left_clean();

  const auto second = wn::prepare_power_mode(wn::PowerMode::safe_mode);
  const auto normal = wn::prepare_power_mode(wn::PowerMode::normal);
  r["prepare_normal"] = error_or_null(normal);
  r["boot_value_after_normal"] = optional_bool(wn::bcd_safeboot_set());
  const bool normal_clean = normal.has_value() && left_clean();

  const bool ok = first.has_value() && before_known && confirmed && settle_clean && normal_clean &&
                  second.has_value();
  r["ok"] = ok;
  return PowerTestReport{r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), ok};
}

Result<> run_power_test(const std::string& report_path) {
  const auto report = power_test_report();
  {
    std::ofstream out(report_path, std::ios::binary | std::ios::trunc);
    out << report.text;
    out.close();
    if (!out) {
      return make_unexpected(
          AnyError(TextError{"the report could not be written: " + report_path}));
    }
  }
  print_line(report.text);
  if (!report.ok) {
    return make_unexpected(AnyError(RoleExit{2}));
  }
  return {};
}

Result<> run_power_abort_test(const std::function<void(std::chrono::milliseconds)>& sleep) {
  if (auto r = wn::restart_system(kPowerAbortMessage); !r) {
    return make_unexpected(
        AnyError(TextError{"the restart could not be started: " + r.error().display()}));
  }
  if (sleep) {
    sleep(std::chrono::milliseconds(500));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (auto r = wn::abort_system_restart(); !r) {
    return make_unexpected(
        AnyError(TextError{"the restart could not be aborted: " + r.error().display()}));
  }
  nlohmann::json r;
  r["ok"] = true;
  r["schema"] = "ostrel-power-abort-v1";
  print_line(r.dump());
  return {};
}

}  // namespace ostrel::agent
