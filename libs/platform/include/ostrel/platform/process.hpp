#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

// An owned file descriptor, closed when the object goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset(std::exchange(o.fd_, -1));
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The exit code that stands for "still running".
inline constexpr int kStillActive = 259;

struct ProcessExit {
  bool exited = false;
  int code = kStillActive;
};

enum class SpawnError { Failed };

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  // The whole environment of the child (NAME=value entries); nothing is inherited.
  std::vector<std::string> env;
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool discard_stderr = true;  // else the child shares our standard error
};

// A child process, ended and reaped when the object goes away. Children are
// started by one long-lived spawner thread with the parent-death signal set,
// so that they end with the program (the job object's promise).
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }

  // The child's standard input and output pipes (when asked for); the caller
  // may take them over.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }

  // True when the process ended within the time-out (it is then reaped).
  bool wait_for(std::chrono::milliseconds timeout);
  // Waits without limit.
  void wait();
  // (exited, exit code) without waiting; a code that cannot be read counts
  // as not exited.
  ProcessExit exit_status();
  // Ends the process (SIGKILL); its exit code then reads as exit_code.
  void terminate(int exit_code);

 private:
  friend expected<Process, SpawnError> spawn_process(const SpawnOptions& options);
  bool reap(bool block);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  std::optional<int> status_;  // the remembered exit code once reaped
  std::optional<int> terminated_code_;
};

expected<Process, SpawnError> spawn_process(const SpawnOptions& options);

// True when the process ended within the time-out in milliseconds.
inline bool wait_for_handle(Process& process, std::uint32_t timeout_ms) {
  return process.wait_for(std::chrono::milliseconds(timeout_ms));
}
// (exited, exit code); kStillActive while it runs.
inline ProcessExit process_exit_status(Process& process) {
  return process.exit_status();
}

// Children started through spawn_process already end with the program; this
// reports whether the process is bound that way.
bool assign_to_job_object(const Process& process);

// The helper's own path (/proc/self/exe) is current_executable_path() in
// data_folder.hpp.

}  // namespace ostrel::platform
