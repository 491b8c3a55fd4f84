#include "ostrel/session-extras/remote_shell.hpp"

#include <filesystem>

#include "ostrel/pty/shell_command.hpp"

namespace ostrel::session_extras {
namespace {

class PtyRemoteShell final : public RemoteShell {
 public:
  PtyRemoteShell(std::unique_ptr<pty::PtySession> session, std::string name)
      : session_(std::move(session)), name_(std::move(name)) {}
  expected<void, PtyError> write_input(std::string_view bytes) override {
    return session_->write_input(bytes);
  }
  expected<void, PtyError> flush_input() override { return session_->flush_input(); }
  expected<void, PtyError> resize(std::uint16_t cols, std::uint16_t rows) override {
    return session_->resize(cols, rows);
  }
  expected<ShellPoll, PtyError> poll_output() override { return session_->poll_output(); }
  std::string shell_name() const override { return name_; }

 private:
  std::unique_ptr<pty::PtySession> session_;
  std::string name_;
};

}  // namespace

ShellSpawner pty_shell_spawner() {
  return [](ShellChoice, std::uint16_t cols,
            std::uint16_t rows) -> expected<std::unique_ptr<RemoteShell>, PtyError> {
    const pty::ShellCommand command = pty::default_shell_command();
    auto session = pty::PtySession::spawn(command, cols, rows);
    if (!session) {
      return make_unexpected(session.error());
    }
    return std::make_unique<PtyRemoteShell>(
        std::move(*session), std::filesystem::path(command.program).filename().string());
  };
}

}  // namespace ostrel::session_extras
