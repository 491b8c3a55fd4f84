#pragma once

// A shell on a pseudo terminal, owned by one thread (the host's extras
// handler). The shell's output is read by a thread of its own ("pty-output")
// into a bounded queue of chunks; input is written without ever blocking the
// owner: what the terminal does not take at once waits in a bounded pending
// buffer that every flush_input drains further.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/pty/shell_command.hpp"

namespace ostrel::pty {

enum class PtyErrorKind : std::uint8_t {
  // The program runs as root: no shell is started with system rights.
  PermissionDenied,
  // A system call failed (the text names it and the errno).
  System,
  // The shell left more than kPendingInputLimit bytes of input unread.
  InputBacklog,
};

struct PtyError {
  PtyErrorKind kind = PtyErrorKind::System;
  std::string text;
};

enum class ShellPollKind : std::uint8_t { Output, NoOutput, Exited };

struct ShellPoll {
  ShellPollKind kind = ShellPollKind::NoOutput;
  std::string bytes;  // Output only: 1 to kOutputChunkBytes bytes
};

inline constexpr std::size_t kOutputChunkBytes = 16384;
inline constexpr std::size_t kOutputQueueChunks = 16;
// Input the shell has not read yet that is kept before the terminal fails.
inline constexpr std::size_t kPendingInputLimit = 262144;

class PtySession {
 public:
  // Starts the command on a new pseudo terminal of cols x rows (0 taken as 1,
  // clamped to 32767), in a session of its own with the terminal as its
  // controlling terminal, TERM=xterm-256color and the rest of the program's
  // environment. Refused with PermissionDenied ("root") for root.
  static expected<std::unique_ptr<PtySession>, PtyError> spawn(const ShellCommand& command,
                                                               std::uint16_t cols,
                                                               std::uint16_t rows);

  // Ends the shell's whole session (SIGKILL) and reaps the shell.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Queues the bytes behind what is still pending and writes what the
  // terminal takes now. InputBacklog when the pending bytes would pass
  // kPendingInputLimit (nothing of this call is queued then); System when
  // the terminal is gone.
  expected<void, PtyError> write_input(std::string_view bytes);
  // Writes as much pending input as the terminal takes now.
  expected<void, PtyError> flush_input();
  std::size_t pending_input() const { return pending_.size() - pending_head_; }

  // TIOCSWINSZ; 0 taken as 1, each value clamped to 1..32767.
  expected<void, PtyError> resize(std::uint16_t cols, std::uint16_t rows);

  // Output, NoOutput or Exited; never waits while the shell runs, and at
  // most 50 ms for a last chunk once it has ended. Exited for good after.
  expected<ShellPoll, PtyError> poll_output();

  pid_t pid() const { return pid_; }

  struct Internals;

 private:
  PtySession() = default;

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  // When a poll first found the shell ended (its last output may follow).
  std::optional<std::chrono::steady_clock::time_point> ended_at_;
  bool reaped_ = false;
  std::string pending_;
  std::size_t pending_head_ = 0;
  std::shared_ptr<Internals> internals_;
};

// The remote terminal's shell: default_shell_command() on a pseudo terminal.
expected<std::unique_ptr<PtySession>, PtyError> spawn_shell_session(std::uint16_t cols,
                                                                    std::uint16_t rows);

}  // namespace ostrel::pty
