#include "system_host/host_service_events.hpp"

#include <set>
#include <string>

#include "ostrel/base/guarded.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace {

base::Guarded<std::set<std::string, std::less<>>>& seen_events() {
  static base::Guarded<std::set<std::string, std::less<>>> seen;
  return seen;
}

}  // namespace

void record_host_service_event(std::string_view name) {
  {
    auto seen = seen_events().try_lock_clean();
    if (!seen || !(*seen)->insert(std::string(name)).second) {
      return;
    }
  }
  windows_native::log_host_event(name);
  record_usage_event("host_svc", name);
}

}  // namespace ostrel::agent
