#pragma once

// The power test commands of the service side. They run as root on the
// computer they test and print one line of compact JSON with its keys in
// byte order.
//
// `--test-power <report>` (schema "ostrel-power-test-v1") prepares a
// safe-mode restart, settles it as a normal boot would, prepares it again
// and then a normal restart, reading the boot setting, the safe-boot
// registration and SafeBootPending after each step (safe_mode.hpp). It
// never restarts the computer and leaves it prepared for a normal boot. The
// report is written to the path (a write failure: exit code 1) and printed;
// exit code 0 when "ok", 2 when not.
//
// `--test-power-abort` (schema "ostrel-power-abort-v1") starts a restart
// (logind schedules the reboot 5 s ahead), waits 500 ms and aborts it; a
// failure of either is the command's error (exit code 1), else it prints
// {"ok":true,...} and ends with 0.

#include <chrono>
#include <functional>
#include <string>

#include "errors/any_error.hpp"

namespace ostrel::agent {

struct PowerTestReport {
  std::string text;  // without the line feed
  bool ok = false;
};
PowerTestReport power_test_report();

Result<> run_power_test(const std::string& report_path);
// The pause between starting and aborting (500 ms) is injected for tests.
Result<> run_power_abort_test(const std::function<void(std::chrono::milliseconds)>& sleep = {});

inline constexpr std::string_view kPowerAbortMessage =
    "ostrel CI: yeniden başlatma denemesi (iptal edilecek)";

}  // namespace ostrel::agent
