#pragma once

// The program under test (or another) started as a child whose standard
// output and error go to a log file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/testing/files.hpp"

extern char** environ;

namespace ostrel::agent::test {

// The `ostrel` executable of this build.
inline std::filesystem::path ostrel_program() {
  return testing::binary_dir() / "apps" / "agent" / "ostrel";
}

namespace detail {

inline pid_t spawn_logged(const std::vector<std::string>& args, char* const* envp,
                          const std::filesystem::path& log, mode_t mode) {
  if (args.empty()) {
    return -1;
  }
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (auto& a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace detail

// Starts args[0] (a path) with `args` and exactly the environment `env`:
// standard input on /dev/null, standard output and error into `log`
// (truncated, or created with `mode`). The child's pid, or -1.
inline pid_t spawn_logged(const std::vector<std::string>& args, std::vector<std::string> env,
                          const std::filesystem::path& log, mode_t mode = 0600) {
  std::vector<char*> envp;
  for (auto& v : env) {
    envp.push_back(v.data());
  }
  envp.push_back(nullptr);
  return detail::spawn_logged(args, envp.data(), log, mode);
}

// The same with this process's own environment.
inline pid_t spawn_logged(const std::vector<std::string>& args, const std::filesystem::path& log,
                          mode_t mode = 0600) {
  return detail::spawn_logged(args, environ, log, mode);
}

}  // namespace ostrel::agent::test
