#pragma once

#include <span>
#include <string_view>

namespace ostrel::agent {

// `dev-smoke --server <url> [--local-http] --organization <id> --device <id>
// --token-file <path>`: a short device road against a support service (the
// local one on loopback for a newcomer's trial): builds the device client,
// checks the origin, pages through the device's offers and validates each
// against the given identifiers and the server clock, printing each step.
int run_dev_smoke(std::span<const std::string_view> args);

}  // namespace ostrel::agent
