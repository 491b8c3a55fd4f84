#pragma once

#include <span>
#include <string_view>

namespace ostrel::agent {

// `ostrel-device-demo --server <url> [--local-http] --organization <id>
// --device <id> --token-file <path>`: a short device road against a support
// service (the local one on loopback for a newcomer's trial; no command of
// the product): builds the device client, checks the origin, pages through
// the device's offers and validates each against the given identifiers and
// the server clock, printing each step. The exit code: 0 done, 1 a service
// call failed, 2 a usage error.
int run_device_api_demo(std::span<const std::string_view> args);

}  // namespace ostrel::agent
