#pragma once

// Starting another copy of the program in the console seat's session, and
// starting a child with fewer rights than the caller.
//
// A session child is forked and executed by the calling thread (which must
// live as long as the child should: the child gets the parent-death signal
// SIGKILL, and the kernel sends it when that thread ends). It keeps the
// caller's environment with DISPLAY and XAUTHORITY of the seat's user display
// and OSTREL_SESSION_ID of the session, without the service manager's
// NOTIFY_SOCKET (only the service itself reports to it), leads a session of
// its own (setsid)
// and has no inherited file descriptors beyond standard input, output and
// error (input from /dev/null).
//
// A restricted child drops to the given user before it runs anything:
// setgroups to the user's groups, setresgid, setresuid, then
// PR_SET_NO_NEW_PRIVS, so that no set-user-id program can raise it again;
// HOME, USER and LOGNAME follow the user. A caller that is not root cannot
// change users: its child keeps the caller's ids and only gets
// PR_SET_NO_NEW_PRIVS.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/process.hpp"

namespace ostrel::platform {

// A started child: the caller waits for it, reads its exit code or ends it.
// Dropping the object neither ends nor reaps the child.
class SessionChild {
 public:
  SessionChild() = default;
  SessionChild(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  SessionChild(SessionChild&&) noexcept = default;
  SessionChild& operator=(SessionChild&&) noexcept = default;

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }
  // True when the child ended within the time-out (it is then reaped).
  bool wait_for(std::chrono::milliseconds timeout);
  // (exited, exit code) without waiting; kStillActive while it runs.
  ProcessExit exit_status();
  // SIGKILL; the exit code then reads as exit_code.
  void terminate(int exit_code);

 private:
  bool reap(bool block);
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<int> status_;
  std::optional<int> terminated_code_;
};

struct SessionLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  std::uint32_t session = 0;
  std::string display;     // DISPLAY of the child
  std::string xauthority;  // XAUTHORITY of the child; unset when empty
};
// The errno value when the child could not be started.
expected<SessionChild, int> spawn_in_session(const SessionLaunch& launch);

struct RestrictedLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<uid_t> user;  // root callers: the user to run as
};
expected<SessionChild, int> spawn_restricted_child(const RestrictedLaunch& launch);

}  // namespace ostrel::platform
