#pragma once

// `--test-service-update`: sends the update nudge (control 200) to the host
// service and prints one line of compact JSON with its keys in byte order:
//   {"asked":true,"host_failures":0,"schema":"ostrel-service-update-test-v1",
//    "service_state":"Running","version":"0.2.21"}
// "host_failures" is null when the value cannot be read. Exit code 0 when
// the nudge was delivered, 2 when not.

#include <string>

#include "errors/any_error.hpp"

namespace ostrel::agent {

struct ServiceUpdateReport {
  std::string text;  // without the line feed
  bool asked = false;
};
ServiceUpdateReport service_update_test_report();

Result<> run_service_update_test();

}  // namespace ostrel::agent
