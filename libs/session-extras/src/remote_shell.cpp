#include "ostrel/session-extras/remote_shell.hpp"

namespace ostrel::session_extras {
namespace {

class PtyRemoteShell final : public RemoteShell {
 public:
  explicit PtyRemoteShell(std::unique_ptr<pty::PtySession> session)
      : session_(std::move(session)) {}
  expected<void, PtyError> write_input(std::string_view bytes) override {
    return session_->write_input(bytes);
  }
  expected<void, PtyError> flush_input() override { return session_->flush_input(); }
  expected<void, PtyError> resize(std::uint16_t cols, std::uint16_t rows) override {
    return session_->resize(cols, rows);
  }
  expected<ShellPoll, PtyError> poll_output() override { return session_->poll_output(); }

 private:
  std::unique_ptr<pty::PtySession> session_;
};

}  // namespace

ShellSpawner pty_shell_spawner() {
  return [](ShellChoice, std::uint16_t cols,
            std::uint16_t rows) -> expected<std::unique_ptr<RemoteShell>, PtyError> {
    auto session = pty::spawn_shell_session(cols, rows);
    if (!session) {
      return make_unexpected(session.error());
    }
    return std::make_unique<PtyRemoteShell>(std::move(*session));
  };
}

}  // namespace ostrel::session_extras
