#pragma once

// What this desktop lacks that a host session needs: the screen cannot be
// captured, input cannot be injected, no sound server answers. One probe
// opens what a session would open (an X connection with a one-pixel grab,
// the XTest extension, the sound server's default output) and closes it.

#include <cstdint>
#include <vector>

namespace ostrel::agent {

// The requirement codes (kLacksScreenCapture, kLacksInputInjection,
// kLacksSoundServer of core/app_shared.hpp) of what is missing now.
std::vector<std::uint8_t> probe_missing_facilities();

}  // namespace ostrel::agent
