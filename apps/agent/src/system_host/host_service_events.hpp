#pragma once

// The service host's outcomes ("svc_started", "pipe_failed", "lease_token",
// ...): each name is written once per process to the host event log and
// recorded as an outcome of the usage event "host_svc"; later occurrences
// of the same name are ignored.

#include <string_view>

namespace ostrel::agent {

void record_host_service_event(std::string_view name);

}  // namespace ostrel::agent
