// The real executable, spawned for the dispatcher's rows: each row with
// exactly its arguments runs its role (or, for a part not built yet, one
// error naming it), one argument more or fewer and unknown words end with the
// exact usage text on standard error and exit code 1; --preflight prints its
// one line with and without a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "entry/command_errors.hpp"
#include "entry/command_handlers.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"

extern char** environ;

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;

fs::path program() {
  return testing::binary_dir() / "apps" / "agent" / "ostrel";
}

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program with the arguments in a clean environment, standard input
// from /dev/null, standard output and error into files of `dir`.
// `stdout_to` sends standard output elsewhere (nothing is read back then).
Outcome run(const Arguments& args, const fs::path& dir, std::vector<std::string> env,
            std::optional<fs::path> stdout_to = std::nullopt) {
  static std::atomic<int> counter{0};
  const std::string tag = std::to_string(counter++);
  const fs::path out = stdout_to.value_or(dir / ("out" + tag)), err = dir / ("err" + tag);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string prog = program().string();
  std::vector<char*> argv{const_cast<char*>(prog.c_str())};
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  Outcome o;
  if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      o.code = WEXITSTATUS(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  o.out = stdout_to ? std::string() : testing::read_file_text(out);
  o.err = testing::read_file_text(err);
  return o;
}

const std::string kUsageLine = std::string(usage_text()) + "\n";

class Executable : public ::testing::Test {
 protected:
  Executable() {
    std::error_code ec;
    fs::create_directories(dir_ / "home", ec);
    fs::create_directories(dir_ / "config", ec);
  }
  std::vector<std::string> env(std::optional<std::string> display = std::nullopt) const {
    std::vector<std::string> e{"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string(),
                               "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                               "XDG_DATA_HOME=" + (dir_ / "data").string(),
                               "OSTREL_CLIENT_DIR=" + (dir_ / "client").string(),
                               // The machine's places and system bus are the test's own
                               // (the service commands run for real).
                               "OSTREL_SYSTEM_ROOT=" + dir_.path().string(),
                               "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string()};
    // The sanitizers' settings of the test run reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) {
        e.push_back(std::string(name) + "=" + v);
      }
    }
    if (display) {
      e.push_back("DISPLAY=" + *display);
    }
    return e;
  }
  // Runs many argument lists at once (each is its own process).
  std::vector<Outcome> run_all(const std::vector<Arguments>& lists) const {
    std::vector<std::future<Outcome>> running;
    std::vector<Outcome> done;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      running.push_back(
          std::async(std::launch::async, [&, i] { return run(lists[i], dir_.path(), env()); }));
      if (running.size() == 8 || i + 1 == lists.size()) {
        for (auto& f : running) {
          done.push_back(f.get());
        }
        running.clear();
      }
    }
    return done;
  }
  testing::TempDir dir_{"ostrel-exe"};
};

// A row of the table: with exactly its arguments the program answers `role`
// in its not-built error (or, for "" , succeeds); one more and one fewer
// argument give the usage error unless marked.
struct Row {
  Arguments args;
  std::string role;          // the role the error names; empty: the row runs for real
  bool extra_usage = true;   // one more argument is the usage error
  bool fewer_usage = false;  // one fewer argument is the usage error
  std::string failure;       // a row that runs for real and fails: part of its error text
  std::string out;           // what such a row prints on standard output ("*": anything)
  int code = 1;              // such a row's exit code
};

const std::string kReportLine =
    "Diagnostic report written; screen content and credentials were not recorded.\n";

const std::string S = "https://127.0.0.1:9/", I = "s-1", T = "/nonexistent/trust.json";

std::vector<Row> rows(const std::string& dir) {
  const std::string D = dir + "/id", N = dir + "/no-identity";
  return {
      // The desktop program's rows (no arguments, "--background") run a GUI:
      // desktop_program_test covers them and their one more argument.
      {{"--audio-check"}, ""},
      {{"--ipc-h264"}, ""},
      // Not started by the service manager: no notify socket to report to.
      {{"--service"}, "--service", true, false, "service_dispatch"},
      {{"--preflight"}, ""},
      {{"--hevc-probe"}, ""},
      // Not the LocalSystem account here: no device registered for it.
      {{"--system-host"}, "--system-host", true, false, "no registered device"},
      // No service installed: the report is printed (or written) and says so.
      {{"--test-host-link"}, "--test-host-link", false, false, "", "*", 2},
      {{"--secure-ipc-h264"}, ""},
      // No service holds the attention event: the line says so, exit code 2.
      {{"--test-signal-sas"}, "", true, false, "", "{\"signalled\":false}\n", 2},
      // No logind on the test's bus: the restart cannot be started.
      {{"--test-power-abort"}, "", true, false, "the restart could not be started"},
      // No service manager on the test's bus: the removal fails in its first phase.
      {{"--uninstall-service"}, "", true, false, "(service_manager, "},
      // The nudge cannot be sent: the report says so, exit code 2.
      {{"--test-service-update"},
       "",
       true,
       false,
       "",
       "{\"asked\":false,\"host_failures\":null,\"schema\":\"ostrel-service-update-test-v1\","
       "\"service_state\":\"Unknown\",\"version\":\"0.2.21\"}\n",
       2},
      // The boot states in the test's own system root: a clean round.
      {{"--test-power", dir + "/r.json"}, "", true, true},
      // The look step without a display: its failures are in the report.
      {{"--secure-probe", dir + "/r.json"}, "", true, true},
      {{"--test-host-link", dir + "/r.json"}, "--test-host-link", true, false, "", "*", 2},
      {{"--install-service", "dev-1"}, "", true, true, "(service_manager, "},
      // Without a display the report is written, with failed rows.
      {{"windows-diagnostics", dir + "/d1.json"},
       "",
       true,
       true,
       "one or more system diagnostics failed",
       kReportLine},
      {{"--test-host-link-standard", dir + "/r.json"},
       "--test-host-link-standard",
       true,
       true,
       "restricted_token"},
      // No such folder: the report cannot be written.
      {{"--test-secure-desktop", dir + "/r.json", "1"},
       "--test-secure-desktop",
       true,
       true,
       "the report could not be written"},
      {{"windows-diagnostics", dir + "/d2.json", "--peer", "10.0.0.2"},
       "",
       true,
       true,
       "one or more system diagnostics failed",
       kReportLine},
      {{"inspect-offer", dir + "/offer.json", "org-1", "dev-1"},
       "inspect-offer",
       false,
       false,
       "cannot read " + dir + "/offer.json"},
      {{"client-info"}, "", true, false},
      {{"client-preflight", "capture"}, "", true, true},
      {{"keygen", D}, "", true, true},
      // Without an identity (keygen above may be making D meanwhile).
      {{"poll", S, N}, "poll", true, true, "No such file or directory"},
      {{"watch", S, N}, "watch", true, true, "No such file or directory"},
      {{"enroll", S, N}, "enroll", true, true, "No such file or directory"},
      {{"approve", S, N, I, "view_screen"}, "approve", true, true, "No such file or directory"},
      {{"transport-loopback", S, D, I, T},
       "transport-loopback",
       true,
       true,
       "No such file or directory"},
      {{"accept", S, D, I, "view_screen", T}, "accept", true, true, "No such file or directory"},
      {{"capture", S, D, I, T, "/bin/true"}, "capture", true, false, "No such file or directory"},
      {{"negotiate", S, D, I, T, dir + "/desc.json"},
       "negotiate",
       true,
       true,
       "cannot read " + dir + "/desc.json"},
      {{"transport-ice", S, D, I, T, "udp"},
       "transport-ice",
       true,
       true,
       "No such file or directory"},
      {{"stream-loopback", S, D, I, T, "/bin/true"},
       "stream-loopback",
       true,
       false,
       "No such file or directory"},
      {{"stream-ice", S, D, I, T, "tcp", "/bin/true"},
       "stream-ice",
       true,
       false,
       "No such file or directory"},
      {{"transport-network", S, D, I, T, "-", "udp"},
       "transport-network",
       false,
       false,
       "No such file or directory"},
      {{"stream-network", S, D, I, T, "-", "udp", "/bin/true"},
       "stream-network",
       false,
       false,
       "No such file or directory"},
      {{"remote-view", S, "123456789"}, "remote-view", false, false, "usage: remote-view <server>"},
      {{"files-network", S, D}, "files-network", false, false, "usage: files-network/"},
  };
}

std::string describe(const Arguments& args) {
  std::string out = "ostrel";
  for (const auto& a : args) {
    out += " '" + a + "'";
  }
  return out;
}

TEST_F(Executable, EveryRowOneMoreAndOneFewerArgument) {
  const auto table = rows(dir_.path().string());
  std::vector<Arguments> lists;
  for (const auto& row : table) {
    lists.push_back(row.args);
    Arguments more = row.args;
    more.push_back("extra");
    lists.push_back(more);
    Arguments fewer = row.args;
    if (!fewer.empty()) {
      fewer.pop_back();
    }
    // No arguments at all is the desktop program (desktop_program_test): any
    // other row that is not the usage error stands in for it here.
    lists.push_back(fewer.empty() ? Arguments{"--version"} : fewer);
  }
  const auto outcomes = run_all(lists);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    const Outcome& exact = outcomes[3 * i];
    SCOPED_TRACE(describe(row.args));
    if (!row.failure.empty() || row.code != 1) {
      EXPECT_EQ(exact.code, row.code) << exact.err;
      EXPECT_NE(exact.err.find(row.failure), std::string::npos) << exact.err;
      if (row.out != "*") {
        EXPECT_EQ(exact.out, row.out);
      }
    } else if (row.role.empty()) {
      EXPECT_EQ(exact.code, 0) << exact.err;
      EXPECT_NE(exact.err, kUsageLine);
    } else {
      EXPECT_EQ(exact.code, 1);
      EXPECT_NE(exact.err.find("(" + row.role + ") is not available in this build yet\n"),
                std::string::npos)
          << exact.err;
      EXPECT_EQ(exact.out, "");
    }
    const Outcome& more = outcomes[3 * i + 1];
    if (row.extra_usage) {
      EXPECT_EQ(more.code, 1) << "one more";
      EXPECT_EQ(more.err, kUsageLine) << "one more";
      EXPECT_EQ(more.out, "") << "one more";
    } else {
      EXPECT_NE(more.err, kUsageLine) << "one more";
    }
    if (!row.args.empty()) {
      const Outcome& fewer = outcomes[3 * i + 2];
      if (row.fewer_usage) {
        EXPECT_EQ(fewer.code, 1) << "one fewer";
        EXPECT_EQ(fewer.err, kUsageLine) << "one fewer";
      } else {
        EXPECT_NE(fewer.err, kUsageLine) << "one fewer";
      }
    }
  }
}

TEST_F(Executable, UnknownWordsPrintTheUsageTextAndExitWithOne) {
  const std::vector<Arguments> lists{
      {"nonsense"},
      {"--help"},
      {""},
      {"--local-http"},
      {"KEYGEN", "/tmp"},
      {"--ipc-h264", "x"},
      {"diagnostics-check", "x"},
      {"--background", "--local-http"},
      {"poll", "--local-http", S, "/tmp"},
      {"dev-smoke", "--server", S},
  };
  const auto outcomes = run_all(lists);
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(describe(lists[i]));
    EXPECT_EQ(outcomes[i].code, 1);
    EXPECT_EQ(outcomes[i].err, kUsageLine);
    EXPECT_EQ(outcomes[i].out, "");
  }
}

TEST_F(Executable, RealRowsAnswerWhatTheyDo) {
  const std::string id = (dir_ / "identity").string();
  const auto o = run_all({{"--version"},
                          {"keygen", id},
                          {"--hevc-probe"},
                          {"diagnostics-check"},
                          {"transport-ice", S, id, I, T, "UDP"},
                          {"capture", S, id, I, T}});
  EXPECT_EQ(o[0].code, 0);
  EXPECT_EQ(o[0].out, "ostrel " + std::string(build::version) + "\n");
  EXPECT_EQ(build::version, "0.2.21");
  EXPECT_EQ(o[1].code, 0) << o[1].err;
  EXPECT_TRUE(o[1].out.starts_with("Device key created")) << o[1].out;
  EXPECT_TRUE(fs::exists(dir_ / "identity" / "device.pkcs8"));
  EXPECT_EQ(o[2].code, 0) << o[2].err;
  EXPECT_TRUE(o[2].out.starts_with("hevc ")) << o[2].out;
  EXPECT_EQ(o[3].code, 1);  // no support service at the built-in origin: nothing delivered
  EXPECT_EQ(o[3].err, "");
  EXPECT_EQ(o[4].code, 1);
  EXPECT_EQ(o[4].err, "ICE transport must be udp, tcp or tls\n");
  // The capture helper may be left out: this executable stands in for it
  // (the session then needs the identity's binding, which keygen did not make).
  EXPECT_EQ(o[5].code, 1);
  EXPECT_NE(o[5].err.find("No such file or directory"), std::string::npos) << o[5].err;
}

TEST_F(Executable, PreflightPrintsOneLineWithAndWithoutADisplay) {
  const Outcome none = run({"--preflight"}, dir_.path(), env());
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "{\"screen_capture\":false}\n");
  EXPECT_EQ(none.err, "");
  const Outcome gone = run({"--preflight"}, dir_.path(), env(":4093"));
  EXPECT_EQ(gone.out, "{\"screen_capture\":false}\n");
  // A line that cannot be written is no success.
  const Outcome full = run({"--preflight"}, dir_.path(), env(), "/dev/full");
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.err, "local I/O error: standard output: No space left on device\n");

  auto xvfb = testing::Xvfb::start(640, 480);
  if (!xvfb) {
    GTEST_SKIP() << "Xvfb is not available";
  }
  const Outcome shown = run({"--preflight"}, dir_.path(), env(xvfb->display()));
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, "{\"screen_capture\":true}\n");
  EXPECT_EQ(shown.err, "");
}

}  // namespace
}  // namespace ostrel::agent
