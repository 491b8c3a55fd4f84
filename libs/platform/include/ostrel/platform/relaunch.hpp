#pragma once

// Starting the program again once this instance has gone: a detached child
// (its own session, reparented away from this process) that sleeps and then
// executes the program's path as its own first argument, with no further
// arguments. Nothing passes through a shell or a command line built from
// text; the child keeps the environment and the standard streams, every
// other descriptor is closed before the program starts.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

// How long the child waits before it starts the program.
inline constexpr std::chrono::milliseconds kRelaunchDelay{2000};

struct RelaunchError {
  std::string text;  // English, for logs and the relaunch-failed line
};

// Starts the child and returns at once, without waiting for the program.
// `program` defaults to the running executable (/proc/self/exe resolved);
// an error when it cannot be resolved, is not an executable file, or the
// child cannot be started. A program that fails to start after the delay
// is not reported (this instance has usually ended by then).
expected<void, RelaunchError> relaunch_after_delay(
    std::chrono::milliseconds delay = kRelaunchDelay,
    const std::optional<std::filesystem::path>& program = std::nullopt);

}  // namespace ostrel::platform
