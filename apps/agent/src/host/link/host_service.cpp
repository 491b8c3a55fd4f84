#include "host/link/host_service.hpp"

#include "host/link/native_host_link.hpp"
#include "ostrel/platform/seat.hpp"

namespace ostrel::agent {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<HostServiceLink> link;
};
Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

HostService& host_service() {
  static HostService service = native_host_service();
  return service;
}

std::shared_ptr<HostServiceLink> current_host_service_link() {
  std::lock_guard lock(slot().mutex);
  return slot().link;
}

std::shared_ptr<HostServiceLink> install_host_service_link() {
  auto link = host_service().make_link ? host_service().make_link() : nullptr;
  std::lock_guard lock(slot().mutex);
  slot().link = link;
  return link;
}

void clear_host_service_link() {
  std::shared_ptr<HostServiceLink> old;
  {
    std::lock_guard lock(slot().mutex);
    old = std::move(slot().link);
  }
  if (old) {
    old->close();
  }
}

bool host_link_supports_v4() {
  if (!host_service().is_installed || !host_service().is_installed()) {
    return false;
  }
  if (auto link = current_host_service_link(); link && link->is_connected()) {
    return link->supports_power();
  }
  auto link = install_host_service_link();
  bool answer = false;
  if (link && link->connect()) {
    answer = link->protocol_level() > 3;
  } else if (link && link->is_connected()) {
    answer = link->protocol_level() > 3;
  }
  clear_host_service_link();
  return answer;
}

bool host_sends_secure_attention() {
  if (!platform::read_seat_record()) {
    return false;
  }
  if (!host_service().is_installed || !host_service().is_installed()) {
    return false;
  }
  if (auto link = current_host_service_link(); link && link->is_connected()) {
    return link->protocol_level() >= 3;
  }
  auto link = install_host_service_link();
  bool answer = false;
  if (link && (link->connect() || link->is_connected())) {
    answer = link->protocol_level() >= 3;
  }
  clear_host_service_link();
  return answer;
}

}  // namespace ostrel::agent
