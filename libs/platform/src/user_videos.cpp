/*
 * Finds the user's videos folder by running xdg-user-dir as a child process and reading its answer
 * from a pipe. An answer that is absolute and is not the home directory itself is used as it is.
 * Otherwise the result is Videos under HOME, or none when HOME is unset or not absolute.
 */
#include "ostrel/platform/user_videos.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "ostrel/platform/process.hpp"
#include "program_path.hpp"

extern char** environ;

namespace ostrel::platform {

namespace {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(home);
}

std::optional<std::string> ask_xdg_user_dir() {
  auto program = detail::find_program_in_path("xdg-user-dir");
  if (!program) {
    return std::nullopt;
  }
  SpawnOptions options;
  options.program = *program;
  options.args = {"VIDEOS"};
  for (char** e = environ; *e != nullptr; ++e) {
    options.env.emplace_back(*e);
  }
  options.pipe_stdout = true;
  auto child = spawn_process(options);
  if (!child) {
    return std::nullopt;
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  const int fd = child->stdout_pipe().get();
  // The size limit and the deadline both bound this loop, so a child that keeps writing or stays
  // silent cannot hold the caller here. A poll that times out or is interrupted goes round again,
  // and the time left is worked out afresh.
  while (out.size() < 4096) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!child->wait_for(std::chrono::seconds(1)) || child->exit_status().code != 0) {
    return std::nullopt;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> user_videos_dir() {
  const auto home = home_dir();
  if (auto answer = ask_xdg_user_dir()) {
    const std::filesystem::path dir(*answer);
    // xdg-user-dir prints the home directory when no videos folder is configured, so that answer
    // counts as none.
    const bool is_home = home && dir.lexically_normal() == home->lexically_normal();
    if (dir.is_absolute() && !is_home) {
      return dir;
    }
  }
  if (!home) {
    return std::nullopt;
  }
  return *home / "Videos";
}

}  // namespace ostrel::platform
