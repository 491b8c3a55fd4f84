#pragma once

#include <sys/types.h>

#include <chrono>

namespace ostrel::testing::detail {

// Stops a child of this process and reaps it: SIGTERM, then SIGKILL once
// `grace` has passed without it exiting. A pid of 0 or less is no child.
void stop_child(pid_t pid, std::chrono::milliseconds grace);

}  // namespace ostrel::testing::detail
