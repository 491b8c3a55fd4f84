#include "session_bus.hpp"

namespace ostrel::platform {

int open_session_bus(sd_bus** bus, const std::string& address) {
  if (address.empty()) {
    return sd_bus_open_user(bus);
  }
  int r = sd_bus_new(bus);
  if (r >= 0) {
    r = sd_bus_set_address(*bus, address.c_str());
  }
  if (r >= 0) {
    r = sd_bus_set_bus_client(*bus, 1);
  }
  if (r >= 0) {
    r = sd_bus_start(*bus);
  }
  return r;
}

}  // namespace ostrel::platform
