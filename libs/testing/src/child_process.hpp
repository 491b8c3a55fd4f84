#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::testing::detail {

// Forks and execs args[0] (searched in PATH) with exactly the environment
// `env`: in a process group of its own, stdin, stdout and stderr on
// /dev/null, `keep_fd` (when 0 or more) left open across the exec, and
// killed when this process ends. The child's pid, or -1.
pid_t spawn_child(std::vector<std::string> args, std::vector<std::string> env, int keep_fd);

// Stops a child of this process and reaps it: SIGTERM, then SIGKILL once
// `grace` has passed without it exiting. A pid of 0 or less is no child.
void stop_child(pid_t pid, std::chrono::milliseconds grace);

// Whether a server listens on the Unix stream socket at `socket_path`: one
// connection is made and closed at once.
bool unix_socket_accepts(const std::filesystem::path& socket_path);

}  // namespace ostrel::testing::detail
