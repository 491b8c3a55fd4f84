// The pseudo terminal with real shells. A shell is never started as root, so
// every case that starts one runs in a child dropped to the test user.
#include "ostrel/pty/pty_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/testing/unprivileged.hpp"

namespace ostrel::pty {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs fn as the test user (directly when the tests do not run as root).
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

ShellCommand sh(std::string script) {
  return ShellCommand{"/bin/sh", {"-c", std::move(script)}, {}};
}

// Polls until the output holds `wanted` or the shell ended; false after 10 s.
bool read_until(PtySession& s, std::string& out, const std::string& wanted,
                bool* exited = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto p = s.poll_output();
    if (!p) {
      return false;
    }
    if (p->kind == ShellPollKind::Output) {
      out += p->bytes;
      if (!wanted.empty() && out.find(wanted) != std::string::npos) {
        return true;
      }
      continue;
    }
    if (p->kind == ShellPollKind::Exited) {
      if (exited != nullptr) {
        *exited = true;
      }
      return wanted.empty() || out.find(wanted) != std::string::npos;
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

bool gone_or_zombie(pid_t pid) {
  if (::kill(pid, 0) != 0) {
    return true;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

#define CHECK(cond, what)       \
  do {                          \
    if (!(cond)) {              \
      failures.push_back(what); \
      return failures;          \
    }                           \
  } while (false)

TEST(PtyLoginShell, ListedExecutableShellsOnlyElseBinSh) {
  const std::vector<std::string> listed = {"/bin/sh", "/bin/bash", "/bin/missing-shell"};
  struct Case {
    const char* passwd;
    const char* expected;
  } cases[] = {
      {"/bin/bash", "/bin/bash"},
      {"/usr/sbin/nologin", "/bin/sh"},   // not listed
      {"", "/bin/sh"},                    // no shell in the entry
      {"bash", "/bin/sh"},                // not absolute
      {"/bin/missing-shell", "/bin/sh"},  // listed but absent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_login_shell(c.passwd, listed), c.expected) << c.passwd;
  }
}

TEST(PtySession, RefusedForRoot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not running as root";
  }
  auto s = spawn_shell_session(80, 24);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, PtyErrorKind::PermissionDenied);
  EXPECT_EQ(s.error().text, "root");
}

TEST(PtySession, OutputThenExitedForGood) {
  const Lines result = unprivileged([] {
    Lines failures;
    auto s = PtySession::spawn(sh("printf 'one line\\n'; exit 3"), 80, 24);
    CHECK(s.has_value(), "spawn: " + s.error().text);
    std::string out;
    bool exited = false;
    CHECK(read_until(**s, out, "", &exited), "no exit");
    CHECK(exited, "not exited");
    CHECK(out == "one line\r\n", "output: " + out);
    for (int i = 0; i < 3; ++i) {
      auto p = (*s)->poll_output();
      CHECK(p && p->kind == ShellPollKind::Exited, "a later poll is not Exited");
    }
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

TEST(PtySession, LoginShellOnATerminalWithTermAndSize) {
  const Lines result = unprivileged([] {
    Lines failures;
    // 0 x 0 is a 1 x 1 terminal; 40,000 columns are clamped to 32,767.
    for (auto [cols, rows, size] :
         {std::tuple<std::uint16_t, std::uint16_t, std::string>{0, 0, "1 1"},
          {40000, 5, "5 32767"}}) {
      auto s = spawn_shell_session(cols, rows);
      CHECK(s.has_value(), "spawn: " + s.error().text);
      CHECK((*s)->write_input("stty size; echo \"term=$TERM\"; [ -t 0 ] && echo on-\"tty\"; : < "
                              "/dev/tty && echo c\"tty\"; exit\n"),
            "write failed");
      std::string out;
      read_until(**s, out, "");
      CHECK(out.find(size) != std::string::npos, "no size " + size + " in: " + out);
      CHECK(out.find("term=xterm-256color") != std::string::npos, "TERM: " + out);
      CHECK(out.find("on-tty") != std::string::npos, "not on a terminal: " + out);
      CHECK(out.find("ctty") != std::string::npos, "no controlling terminal: " + out);
    }
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

TEST(PtySession, StartsInTheWorkingFolderAndKeepsOursWhenItCannotBeEntered) {
  const Lines result = unprivileged([] {
    Lines failures;
    char here[4096];
    CHECK(::getcwd(here, sizeof here) != nullptr, "getcwd");
    for (auto [dir, expected] :
         {std::pair<std::string, std::string>{"/tmp", "/tmp"}, {"/nonexistent-folder", here}}) {
      auto s = PtySession::spawn(ShellCommand{"/bin/sh", {"-c", "pwd"}, dir}, 80, 24);
      CHECK(s.has_value(), "spawn: " + s.error().text);
      std::string out;
      read_until(**s, out, "");
      CHECK(out == expected + "\r\n", "pwd in " + dir + ": " + out);
    }
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

TEST(PtySession, ResizeReachesTheShell) {
  const Lines result = unprivileged([] {
    Lines failures;
    auto s = PtySession::spawn(sh("echo ready; read x; stty size"), 80, 24);
    CHECK(s.has_value(), "spawn: " + s.error().text);
    std::string out;
    CHECK(read_until(**s, out, "ready"), "no start: " + out);
    CHECK((*s)->resize(120, 40).has_value(), "resize failed");
    CHECK((*s)->write_input("\n").has_value(), "write failed");
    CHECK(read_until(**s, out, "40 120"), "size after resize: " + out);
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

TEST(PtySession, DroppingEndsTheWholeSessionWithItsJobs) {
  const Lines result = unprivileged([] {
    Lines failures;
    // set -m puts the background job into a process group of its own.
    auto s = PtySession::spawn(sh("set -m; sleep 600 & echo job=$!; sleep 600"), 80, 24);
    CHECK(s.has_value(), "spawn: " + s.error().text);
    std::string out;
    CHECK(read_until(**s, out, "\n"), "no job id: " + out);
    const auto at = out.find("job=");
    CHECK(at != std::string::npos, "no job id: " + out);
    const pid_t job = static_cast<pid_t>(std::stol(out.substr(at + 4)));
    const pid_t shell = (*s)->pid();
    s->reset();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(gone_or_zombie(job) && gone_or_zombie(shell)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    CHECK(gone_or_zombie(shell), "the shell still runs");
    CHECK(gone_or_zombie(job), "the background job still runs");
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

// A shell that reads nothing keeps what its terminal was given: complete
// lines under the terminal's own settings, or any bytes in raw mode. (An
// unfinished line is not such input: past 4,095 bytes the line discipline
// drops what comes, so a long run of bytes without a newline goes in for
// as long as the kernel's worker keeps up with the writer, which under load
// it did for the whole MiB.) The terminal holds a few KiB; the rest waits
// in the session up to its limit, and the write past that is refused.
TEST(PtySession, InputThatIsNotReadFailsWithABacklogAndWaitingInputDrains) {
  struct Case {
    const char* name;
    const char* script;
    std::string block;
  };
  std::string lines;
  while (lines.size() < 16384) {
    lines += std::string(63, 'l') + "\n";
  }
  const std::vector<Case> cases = {
      {"lines", "echo ready; sleep 600", lines},
      {"raw", "stty raw -echo; echo ready; sleep 600", std::string(16384, 'a')},
  };
  const Lines result = unprivileged([&] {
    Lines failures;
    for (const Case& c : cases) {
      const std::string name = c.name;
      auto s = PtySession::spawn(sh(c.script), 80, 24);
      CHECK(s.has_value(), name + ": spawn: " + s.error().text);
      std::string out;
      CHECK(read_until(**s, out, "ready"), name + ": no start");
      std::size_t written = 0;
      bool backlog = false;
      while (written < (1u << 20)) {
        auto r = (*s)->write_input(c.block);
        if (!r) {
          CHECK(r.error().kind == PtyErrorKind::InputBacklog,
                name + ": other error: " + r.error().text);
          backlog = true;
          break;
        }
        written += c.block.size();
        // Nobody reads the echo either; keep the output queue moving.
        while (true) {
          auto p = (*s)->poll_output();
          if (!p || p->kind != ShellPollKind::Output) {
            break;
          }
        }
        // A writer the machine runs slowly gives the terminal all the time
        // it wants to take what it can.
        std::this_thread::sleep_for(2ms);
      }
      CHECK(backlog, name + ": 1 MiB went in without a backlog");
      CHECK((*s)->pending_input() <= kPendingInputLimit, name + ": pending above the limit");
      // Refused only because the block would not fit beside what waits.
      CHECK((*s)->pending_input() + c.block.size() > kPendingInputLimit,
            name + ": refused with " + std::to_string((*s)->pending_input()) + " bytes pending");
    }
    const std::string block(16384, 'a');
    {
      // A reader that takes everything: the pending bytes drain pass by pass.
      auto s = PtySession::spawn(sh("stty raw -echo; echo ready; cat > /dev/null"), 80, 24);
      CHECK(s.has_value(), "spawn: " + s.error().text);
      std::string out;
      CHECK(read_until(**s, out, "ready"), "no start");
      for (int i = 0; i < 12; ++i) {
        CHECK((*s)->write_input(block).has_value(), "write failed");
      }
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while ((*s)->pending_input() > 0 && std::chrono::steady_clock::now() < deadline) {
        CHECK((*s)->flush_input().has_value(), "flush failed");
        std::this_thread::sleep_for(1ms);
      }
      CHECK((*s)->pending_input() == 0, "pending input did not drain");
    }
    return failures;
  });
  EXPECT_TRUE(result.empty()) << ::testing::PrintToString(result);
}

}  // namespace
}  // namespace ostrel::pty
