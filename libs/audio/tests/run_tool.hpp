#pragma once

// Runs a tool of the system (ffprobe, ffmpeg) without a shell and collects
// its exit code and output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/testing/files.hpp"

extern char** environ;

namespace ostrel::audio::test {

struct ToolResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline ToolResult run_tool(const std::vector<std::string>& argv_in,
                           const std::filesystem::path& scratch) {
  const auto out = scratch / "tool.out";
  const auto err = scratch / "tool.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : argv_in) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  ToolResult r;
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      r.code = WEXITSTATUS(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = testing::read_file_text(out);
  r.err = testing::read_file_text(err);
  return r;
}

}  // namespace ostrel::audio::test
