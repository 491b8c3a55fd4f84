#include "ostrel/platform/host_link.hpp"

#include <utility>

#include "ostrel/base/guarded.hpp"

namespace ostrel::platform {

namespace {

base::Guarded<std::shared_ptr<HostLink>>& slot() {
  static base::Guarded<std::shared_ptr<HostLink>> s;
  return s;
}

}  // namespace

std::shared_ptr<HostLink> current_host_link() {
  auto g = slot().try_lock_clean();
  if (!g) {
    return nullptr;
  }
  return **g;
}

void set_current_host_link(std::shared_ptr<HostLink> link) {
  auto g = slot().lock();
  *g = std::move(link);
}

}  // namespace ostrel::platform
