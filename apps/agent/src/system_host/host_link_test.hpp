#pragma once

// The host-link test commands. `--test-host-link [report]` connects to the
// privileged host of this session without any lease and checks that it
// refuses what needs one: a forged lease is refused and renews the nonce,
// input, secure capture, the attention sequence and power actions are
// refused, and the link stays connected. The report is one line of compact
// JSON with its keys in byte order (schema "ostrel-host-link-test-v1");
// exit code 0 when "ok", 2 when not. `--test-host-link-standard <report>`
// runs the same test as a restricted child (as the seat's user) and prints
// the child's report.

#include <functional>
#include <optional>
#include <string>

#include "errors/any_error.hpp"

namespace ostrel::agent {

// What the test reports of the service itself; the service control part
// of the program fills these in (until then: "NotInstalled", false).
struct HostServiceQueries {
  std::function<std::string()> state;  // "NotInstalled", "Running", "Stopped(3)", ...
  std::function<bool()> installed;
};
HostServiceQueries& host_service_queries();

// The report text (without the line feed) and whether it is "ok".
struct HostLinkReport {
  std::string text;
  bool ok = false;
};
HostLinkReport host_link_test_report();

Result<> run_host_link_test(const std::optional<std::string>& report_path);
Result<> run_host_link_test_standard(const std::string& report_path);

}  // namespace ostrel::agent
