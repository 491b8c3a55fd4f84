#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace ostrel::platform {

// Opens a connection to the session bus, or to the bus at `address` when it
// is not empty (tests give a private bus's address). Returns sd-bus's result:
// negative on failure, with *bus then left for the caller to unref.
int open_session_bus(sd_bus** bus, const std::string& address);

}  // namespace ostrel::platform
