// The remote terminal with a real shell on a pseudo terminal. A shell is
// never started as root, so these cases run in a child dropped to the test
// user (this binary starts no threads of its own before it forks).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "extras_fixture.hpp"
#include "ostrel/testing/unprivileged.hpp"
#include "tunnel_net.hpp"

namespace ostrel::session_extras {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using testing::ExtrasPair;

Lines unprivileged(const std::function<Lines()>& fn) {
  if (::geteuid() != 0) {
    return fn();
  }
  auto user = ostrel::testing::unprivileged_test_user();
  if (!user) {
    return {"no test user"};
  }
  return ostrel::testing::run_as_user(*user, fn);
}

#define CHECK(cond, what)       \
  do {                          \
    if (!(cond)) {              \
      failures.push_back(what); \
      return failures;          \
    }                           \
  } while (false)

// The shell's id as `echo pid=$$=` printed it, or 0 while it has not come
// whole (the echoed command line holds "pid=$$=", which is no number).
pid_t shell_pid_in(const std::string& text) {
  for (auto at = text.find("pid="); at != std::string::npos; at = text.find("pid=", at + 1)) {
    pid_t pid = 0;
    auto i = at + 4;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && pid < 10'000'000) {
      pid = pid * 10 + (text[i] - '0');
      ++i;
    }
    if (i > at + 4 && i < text.size() && text[i] == '=') {
      return pid;
    }
  }
  return 0;
}

constexpr const char* kScript = "printf '\\033[1;31mX\\033[0m\\n'; stty size; exit\n";

bool shows_bold_red_x(const TerminalScreen& s) {
  for (std::size_t r = 0; r < s.rows(); ++r) {
    for (const auto& c : s.row_cells(r)) {
      if (c.ch == U'X' && c.attrs.bold == 1 && c.attrs.foreground == CellColor::palette(1)) {
        return true;
      }
    }
  }
  return false;
}

TEST(ExtrasShell, ThePseudoTerminalsOutputOnTheScreen) {
  const Lines result = unprivileged([] {
    Lines failures;
    auto shell = pty_shell_spawner()(ShellChoice::Default, 100, 30);
    CHECK(shell.has_value(), "spawn: " + shell.error().text);
    CHECK((*shell)->write_input(kScript).has_value(), "write");
    TerminalScreen screen(100, 30);
    bool exited = false;
    int chunks = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!exited && std::chrono::steady_clock::now() < deadline) {
      auto p = (*shell)->poll_output();
      CHECK(p.has_value(), "poll: " + p.error().text);
      if (p->kind == ShellPollKind::Output) {
        screen.feed(p->bytes);  // every chunk as it comes
        ++chunks;
      } else if (p->kind == ShellPollKind::Exited) {
        exited = true;
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    CHECK(exited, "the shell did not exit");
    CHECK(chunks > 0, "no output");
    CHECK(shows_bold_red_x(screen), "no bold red X in:\n" + screen.screen_text());
    CHECK(screen.screen_text().find("\n30 100") != std::string::npos,
          "no size in:\n" + screen.screen_text());
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

TEST(ExtrasShell, TheTerminalEndToEndBetweenTheHandlers) {
  const Lines result = unprivileged([] {
    Lines failures;
    ExtrasPair p;
    p.spawner = pty_shell_spawner();
    p.connect();
    p.passes(1);
    p.viewer_state->push_terminal_open(ShellChoice::Default);
    CHECK(p.run_until([&] { return p.viewer_terminal().kind == TerminalStatus::Open; }, 10s),
          "not open");
    p.viewer_state->push_terminal_input(encode_terminal_paste(kScript, false));
    CHECK(p.run_until([&] { return p.viewer_terminal().kind == TerminalStatus::Closed; }, 10s),
          "the shell did not end");
    CHECK(p.viewer_terminal() == TerminalStatus::closed("Uzak kabuk kapandı."), "viewer status");
    CHECK(p.host_terminal() == TerminalStatus::closed("Kabuk kapandı."), "host status");
    const std::string text =
        p.viewer_read([](const ExtrasState& s) { return s.screen.screen_text(); });
    CHECK(p.viewer_read([](const ExtrasState& s) { return shows_bold_red_x(s.screen); }),
          "no bold red X in:\n" + text);
    CHECK(text.find("\n30 100") != std::string::npos, "no size in:\n" + text);
    CHECK(p.host_code == peer_code::kOk && p.viewer_code == peer_code::kOk, "the session ended");
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

TEST(ExtrasShell, APasteIntoAShellThatDoesNotReadEndsTheTerminalNotTheSession) {
  const Lines result = unprivileged([] {
    Lines failures;
    ExtrasPair p;
    p.spawner = pty_shell_spawner();
    p.connect();
    p.passes(1);
    p.viewer_state->push_terminal_open(ShellChoice::Default);
    CHECK(p.run_until([&] { return p.viewer_terminal().kind == TerminalStatus::Open; }, 10s),
          "not open");
    p.viewer_state->push_terminal_input("echo pid=$$=; sleep 600\r");
    // The shell's id may come in a later chunk than the echoed command.
    std::string text;
    pid_t shell_pid = 0;
    CHECK(p.run_until(
              [&] {
                text = p.viewer_read([](const ExtrasState& s) { return s.screen.screen_text(); });
                shell_pid = shell_pid_in(text);
                return shell_pid > 0;
              },
              10s),
          "no echo and shell id: " + text);
    std::string line(1023, 'v');
    line.push_back('\r');
    std::string paste;
    while (paste.size() < (1u << 20)) {
      paste += line;
    }
    p.viewer_state->push_terminal_input(paste);
    CHECK(p.run_until([&] { return p.host_terminal().kind == TerminalStatus::Closed; }, 10s),
          "the terminal did not end");
    CHECK(p.host_terminal() ==
              TerminalStatus::closed("Kabuk yazılanları okumuyor; terminal kapatıldı."),
          "host status: " + p.host_terminal().reason);
    CHECK(p.run_until([&] { return p.viewer_terminal().kind == TerminalStatus::Closed; }, 10s),
          "the viewer's terminal did not end");
    CHECK(p.viewer_terminal() == TerminalStatus::closed("Uzak kabuk kapandı."), "viewer status");
    // The session goes on.
    CHECK(p.viewer_state->check_chat_message("still there?") == ChatSendCheck::Queued, "chat");
    CHECK(p.run_until(
              [&] {
                return p.host_read([](const ExtrasState& s) { return s.chat.entries.size(); }) == 1;
              },
              5s),
          "the chat did not arrive");
    CHECK(p.host_code == peer_code::kOk && p.viewer_code == peer_code::kOk, "the session ended");
    // The shell and its job are gone.
    CHECK(::kill(shell_pid, 0) != 0, "the shell still runs");
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

TEST(ExtrasShell, RootGetsNoTerminal) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not running as root";
  }
  ExtrasPair p;
  p.spawner = pty_shell_spawner();
  p.connect();
  p.passes(1);
  p.viewer_state->push_terminal_open(ShellChoice::Default);
  p.passes(3);
  // Both sides are told why.
  EXPECT_EQ(p.viewer_terminal(),
            TerminalStatus::closed("Uzak kabuk başlatılamadı: ostrel uzak bilgisayarda yönetici "
                                   "(root) hesabıyla çalışıyor ve terminal bu haklarla açılmaz."));
  EXPECT_NE(p.host_read([](const ExtrasState& s) { return s.terminal_refusal; }).find("root"),
            std::string::npos);
  EXPECT_EQ(p.host_usage.count("remote_terminal", "failed"), 1);
}

TEST(ExtrasShell, APortTheUserMayNotOpen) {
  int first_free = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first_free;
  if (first_free <= 80) {
    GTEST_SKIP() << "every port is open to users here";
  }
  const Lines result = unprivileged([] {
    Lines failures;
    auto listener = bind_loopback_listener(80);
    CHECK(!listener.has_value(), "port 80 was bound");
    CHECK(local_port_error_text(listener.error()) == "Yerel port için izin yok",
          "text: " + local_port_error_text(listener.error()));
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

}  // namespace
}  // namespace ostrel::session_extras
