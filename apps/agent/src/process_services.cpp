#include "process_services.hpp"

#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/services.hpp"

namespace ostrel::agent {

void install_process_services() {
  local_stores::set_server_clock([] { return device_client::server_clock_now(); });
}

}  // namespace ostrel::agent
