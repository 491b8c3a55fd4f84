#pragma once

// How the host's extras handler reaches a running shell, and the spawner
// through which the host session lets it start one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/pty/pty_session.hpp"
#include "ostrel/session-extras/state.hpp"

namespace ostrel::session_extras {

using pty::PtyError;
using pty::PtyErrorKind;
using pty::ShellPoll;
using pty::ShellPollKind;

class RemoteShell {
 public:
  virtual ~RemoteShell() = default;
  // Never blocks: what the shell does not take now waits (bounded);
  // InputBacklog when the shell leaves too much unread.
  virtual expected<void, PtyError> write_input(std::string_view bytes) = 0;
  // Writes more of the waiting input; called on every pass.
  virtual expected<void, PtyError> flush_input() = 0;
  virtual expected<void, PtyError> resize(std::uint16_t cols, std::uint16_t rows) = 0;
  virtual expected<ShellPoll, PtyError> poll_output() = 0;
  // The name of the shell that was started ("bash"), as both sides show it.
  virtual std::string shell_name() const = 0;
};

using ShellSpawner = std::function<expected<std::unique_ptr<RemoteShell>, PtyError>(
    ShellChoice choice, std::uint16_t cols, std::uint16_t rows)>;

// Starts the account's login shell on a pseudo terminal for every choice
// (the Windows shells the choices name do not exist here: the supporter is
// told the host is not a Windows computer and offers only the default, and
// the shell's own name is shown on both sides).
ShellSpawner pty_shell_spawner();

}  // namespace ostrel::session_extras
