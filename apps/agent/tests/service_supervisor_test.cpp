// The service's host supervision on a virtual clock against a scripted
// machine: the back-off of a crash loop, clean exits, a healthy run, console
// changes, the update check's schedule and triggers, SAS signals, and the
// whole loop of passes and waits with the stop and nudge flags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host_support.hpp"
#include "ostrel/windows-native/host_admission.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "service_role/host_service.hpp"
#include "service_role/host_supervisor.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;

// A machine whose console, host exits and update answers the test sets.
class ScriptedMachine final : public SupervisorPorts {
 public:
  explicit ScriptedMachine(base::ManualClock& clock) : clock_(clock) {}

  std::optional<std::uint32_t> console = 1;
  bool installed = true;
  bool update_replaces = false;
  bool update_wanted = false;
  bool spawn_works = true;
  bool sas_allowed = true;
  SasOutcome sas_outcome = SasOutcome::Sent;

  // The running host (when there is one) and what it ends with.
  struct Host {
    std::uint32_t session;
    base::MonoTime started;
    std::optional<std::uint32_t> exit;  // set: it has ended with this status
    bool exit_known = true;
  };
  std::optional<Host> host;
  std::vector<Host> started;  // every start, in order
  int stops = 0;
  int update_checks = 0;
  std::vector<std::uint32_t> failures_written;
  std::vector<std::string> events;
  std::map<std::string, int> event_counts;

  // The running host ends now with the code (nothing: status unavailable).
  void end_host(std::optional<std::uint32_t> code) {
    ASSERT_TRUE(host);
    host->exit = code.value_or(0);
    host->exit_known = code.has_value();
  }

  std::optional<std::uint32_t> console_session() override { return console; }
  bool take_update_wanted() override { return std::exchange(update_wanted, false); }
  void write_host_failures(std::uint32_t f) override { failures_written.push_back(f); }
  bool running_installed_executable() override { return installed; }
  bool apply_staged_update() override {
    ++update_checks;
    return update_replaces;
  }
  bool start_host(std::uint32_t session) override {
    if (!spawn_works) {
      return false;
    }
    host = Host{session, clock_.mono_now(), std::nullopt, true};
    started.push_back(*host);
    return true;
  }
  bool host_running() override { return host && !host->exit; }
  std::optional<std::uint32_t> host_exit_code() override {
    if (!host || !host->exit || !host->exit_known) {
      return std::nullopt;
    }
    return host->exit;
  }
  void stop_host() override {
    if (host) {
      ++stops;
      host.reset();
    }
  }
  bool software_sas_allowed() override { return sas_allowed; }
  SasOutcome send_sas() override { return sas_outcome; }
  void record(std::string_view e) override {
    events.emplace_back(e);
    ++event_counts[std::string(e)];
  }
  int count(const std::string& e) { return event_counts[e]; }

 private:
  base::ManualClock& clock_;
};

class Supervision : public ::testing::Test {
 protected:
  base::ManualClock clock;
  ScriptedMachine machine{clock};
  HostSupervisor supervisor{machine, clock};

  // One pass, then the rest of its 2 s.
  HostSupervisor::PassEnd pass(bool nudged = false) {
    const auto end = supervisor.pass(nudged);
    clock.advance(kSupervisorPass);
    return end;
  }
  double seconds_between(base::MonoTime a, base::MonoTime b) {
    return std::chrono::duration<double>(b - a).count();
  }
};

TEST(HostRestartDelay, GrowsFromTheSecondFailureUpToFiveMinutes) {
  const std::vector<std::pair<std::uint32_t, std::optional<int>>> table{
      {0, std::nullopt}, {1, std::nullopt}, {2, 4},      {3, 8},           {4, 16},
      {5, 32},           {6, 64},           {7, 128},    {8, 256},         {9, 300},
      {17, 300},         {18, 300},         {1000, 300}, {0xFFFFFFFF, 300}};
  for (const auto& [failures, seconds] : table) {
    const auto delay = host_restart_delay(failures);
    ASSERT_EQ(delay.has_value(), seconds.has_value()) << failures;
    if (seconds) {
      EXPECT_EQ(delay->count(), *seconds) << failures;
    }
  }
}

TEST(HostExit, EventsAndCleanExits) {
  const std::vector<std::tuple<std::optional<std::uint32_t>, std::string_view, bool>> table{
      {std::nullopt, "child_exit_unknown", false},
      {0u, "child_exit_0", true},
      {1u, "child_exit_1", false},
      {2u, "child_exit_other", false},
      {kDebuggerTerminated, "child_exit_other", true},
      {0xBFFFFFFFu, "child_exit_other", false},
      {0xC0000000u, "child_exit_crash", false},
      {0xC0000005u, "child_exit_crash", false},
      {0xFFFFFFFFu, "child_exit_crash", false}};
  for (const auto& [code, event, clean] : table) {
    EXPECT_EQ(host_exit_event(code), event);
    EXPECT_EQ(host_exit_is_clean(code), clean);
  }
  // Signals as the session child reports them.
  EXPECT_EQ(host_exit_code_of({false, 259}), std::nullopt);
  EXPECT_EQ(host_exit_code_of({true, 0}), 0u);
  EXPECT_EQ(host_exit_code_of({true, 1}), 1u);
  EXPECT_EQ(host_exit_code_of({true, 128}), 128u);
  EXPECT_EQ(host_exit_code_of({true, 128 + 11}), 0xC000000Bu);
  EXPECT_EQ(host_exit_code_of({true, 128 + 9}), 0xC0000009u);
}

TEST_F(Supervision, ACrashLoopBacksOffAndBringsTheUpdateForwardOnce) {
  supervisor.begin();
  EXPECT_EQ(machine.failures_written, (std::vector<std::uint32_t>{0}));
  pass();
  ASSERT_EQ(machine.started.size(), 1u);
  EXPECT_EQ(machine.started[0].session, 1u);

  // Each host ends with 1 right after its start; passes every 2 s.
  std::vector<base::MonoTime> exits;
  for (int i = 0; i < 120 && machine.started.size() < 5; ++i) {
    if (machine.host && !machine.host->exit) {
      machine.end_host(1);
      exits.push_back(clock.mono_now());
    }
    pass();
  }
  ASSERT_EQ(machine.started.size(), 5u);
  // Each exit is seen by the pass right after it: the first quick failure
  // restarts in that pass, the second after 4 s, the third after 8 s, the
  // fourth after 16 s.
  ASSERT_EQ(exits.size(), 4u);
  const auto gap = [&](std::size_t i) {
    return seconds_between(exits[i - 1], machine.started[i].started);
  };
  EXPECT_EQ(gap(1), 0.0);
  EXPECT_EQ(gap(2), 4.0);
  EXPECT_EQ(gap(3), 8.0);
  EXPECT_EQ(gap(4), 16.0);
  EXPECT_EQ(machine.count("crash_loop"), 1);
  EXPECT_EQ(machine.count("child_exit_1"), 4);
  EXPECT_EQ(machine.count("child_started"), 5);
  EXPECT_EQ(machine.failures_written, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  // The crash loop ran the update check at once (the first was 60 s away).
  EXPECT_EQ(machine.update_checks, 1);
  EXPECT_EQ(supervisor.failures(), 4u);
}

TEST_F(Supervision, CleanExitsNeverCountAndLongRunsReset) {
  supervisor.begin();
  for (std::uint32_t code : {0u, kDebuggerTerminated, 0u}) {
    pass();
    machine.end_host(code);
  }
  pass();
  EXPECT_EQ(supervisor.failures(), 0u);
  EXPECT_EQ(machine.count("child_exit_0"), 2);
  EXPECT_EQ(machine.count("child_exit_other"), 1);
  // Four starts, one after each clean exit in the pass that saw it.
  EXPECT_EQ(machine.started.size(), 4u);

  // Two quick failures, then a host that keeps running for 30 s.
  machine.end_host(0xC0000005u);
  pass();
  machine.end_host(std::nullopt);
  pass();
  EXPECT_EQ(supervisor.failures(), 2u);
  EXPECT_EQ(machine.count("child_exit_unknown"), 1);
  ASSERT_TRUE(supervisor.not_before());
  while (!machine.host) {
    pass();
  }
  const auto start = machine.host->started;
  while (clock.mono_now() - start < kHealthyHostRun) {
    EXPECT_EQ(supervisor.failures(), 2u);
    pass();
  }
  pass();
  EXPECT_EQ(supervisor.failures(), 0u);
  EXPECT_FALSE(supervisor.not_before());
  EXPECT_EQ(machine.failures_written.back(), 0u);
  EXPECT_TRUE(machine.host);

  // A host that fails after 30 s of running is no quick failure either.
  clock.advance(40s);
  machine.end_host(1);
  pass();
  EXPECT_EQ(supervisor.failures(), 0u);
}

TEST_F(Supervision, FollowsTheConsoleWithinOnePass) {
  supervisor.begin();
  pass();
  ASSERT_TRUE(machine.host);
  EXPECT_EQ(machine.host->session, 1u);

  // Another user at the console: stopped and started in the new session in the same pass.
  machine.console = 2;
  pass();
  EXPECT_EQ(machine.stops, 1);
  ASSERT_TRUE(machine.host);
  EXPECT_EQ(machine.host->session, 2u);
  EXPECT_EQ(machine.started.size(), 2u);

  // No console, then session 0: no host, "no_console" once.
  machine.console = std::nullopt;
  pass();
  EXPECT_FALSE(machine.host);
  machine.console = 0;
  pass();
  pass();
  EXPECT_FALSE(machine.host);
  EXPECT_EQ(machine.count("no_console"), 3);  // the ports record every time; the log keeps one
  machine.console = 3;
  pass();
  ASSERT_TRUE(machine.host);
  EXPECT_EQ(machine.host->session, 3u);
  EXPECT_EQ(supervisor.failures(), 0u);

  // A failed start is tried again on the next pass without back-off.
  machine.end_host(1);
  machine.spawn_works = false;
  pass();
  EXPECT_EQ(machine.count("spawn_failed"), 1);
  machine.spawn_works = true;
  pass();
  EXPECT_TRUE(machine.host);
}

TEST_F(Supervision, UpdateScheduleAndItsTriggers) {
  supervisor.begin();
  const auto begun = clock.mono_now();
  EXPECT_EQ(supervisor.update_due(), begun + kFirstUpdateCheck);
  while (clock.mono_now() < begun + kFirstUpdateCheck) {
    pass();
  }
  EXPECT_EQ(machine.update_checks, 0);
  pass();
  EXPECT_EQ(machine.update_checks, 1);

  // UpdateWanted brings it forward, at most once per 600 s.
  machine.update_wanted = true;
  pass();
  pass();
  EXPECT_EQ(machine.update_checks, 2);
  clock.advance(300s);
  machine.update_wanted = true;
  pass();
  pass();
  EXPECT_EQ(machine.update_checks, 2);
  EXPECT_FALSE(machine.update_wanted);  // taken all the same

  // The control code: once per 120 s, the rest consumed.
  pass(true);
  pass();
  EXPECT_EQ(machine.update_checks, 3);
  EXPECT_EQ(machine.count("update_asked"), 1);
  clock.advance(60s);
  pass(true);
  pass();
  EXPECT_EQ(machine.update_checks, 3);
  clock.advance(60s);
  pass(true);
  pass();
  EXPECT_EQ(machine.update_checks, 4);
  EXPECT_EQ(machine.count("update_asked"), 2);

  // Outside the installation folder the schedule runs but nothing is applied.
  machine.installed = false;
  machine.update_replaces = true;
  clock.advance(kUpdateCheckInterval);
  pass();
  EXPECT_EQ(machine.update_checks, 4);
  EXPECT_TRUE(machine.host);

  // An applied update stops the host and ends the service.
  machine.installed = true;
  clock.advance(kUpdateCheckInterval);
  EXPECT_EQ(supervisor.pass(false), HostSupervisor::PassEnd::Updated);
  EXPECT_FALSE(machine.host);
  EXPECT_EQ(machine.count("svc_updated"), 1);
}

TEST_F(Supervision, SasSignalsWithinTwoSecondsAreConsumed) {
  supervisor.begin();
  supervisor.handle_sas_signal();
  EXPECT_EQ(machine.count("sas_sent"), 1);
  clock.advance(1s);
  supervisor.handle_sas_signal();
  EXPECT_EQ(machine.count("sas_sent"), 1);
  clock.advance(1s);
  machine.sas_outcome = SasOutcome::Unavailable;
  supervisor.handle_sas_signal();
  EXPECT_EQ(machine.count("sas_unavailable"), 1);
  clock.advance(2s);
  machine.sas_allowed = false;
  supervisor.handle_sas_signal();
  EXPECT_EQ(machine.count("sas_policy_off"), 1);
  EXPECT_EQ(machine.count("sas_sent"), 1);
}

// The wait of the whole loop: moves the virtual clock and plays the test's
// script at given times.
class ScriptedWait final : public ServiceWait {
 public:
  ScriptedWait(base::ManualClock& clock, bool sas) : clock_(clock), sas_(sas) {}
  bool sas_ready() const override { return sas_; }
  bool wait_slice(std::chrono::milliseconds limit, const std::atomic<bool>&) override {
    ++slices;
    EXPECT_LE(limit, kSupervisorSlice);
    clock_.advance(limit);
    elapsed += limit;
    bool signalled = false;
    while (!script.empty() && script.front().first <= elapsed) {
      signalled = script.front().second() || signalled;
      script.pop_front();
    }
    return signalled;
  }
  std::deque<std::pair<std::chrono::milliseconds, std::function<bool()>>> script;
  std::chrono::milliseconds elapsed{0};
  int slices = 0;

 private:
  base::ManualClock& clock_;
  bool sas_;
};

TEST_F(Supervision, TheLoopWaitsTwoSecondsAPassAndStopsTheHost) {
  ServiceFlags flags;
  ScriptedWait wait(clock, true);
  wait.script.push_back({1000ms, [&] {
                           flags.update_nudge = true;
                           return true;  // a SAS signal
                         }});
  wait.script.push_back({5000ms, [&] {
                           flags.stop = true;
                           return false;
                         }});
  EXPECT_EQ(supervise_host(flags, machine, wait, clock), ServiceEnd::Stopped);
  // Three passes of 20 slices, the stop seen in the third wait.
  EXPECT_EQ(wait.slices, 50);
  EXPECT_EQ(machine.started.size(), 1u);
  EXPECT_EQ(machine.stops, 1);
  EXPECT_FALSE(machine.host);
  EXPECT_EQ(machine.count("sas_sent"), 1);
  EXPECT_EQ(machine.count("update_asked"), 1);
  EXPECT_EQ(machine.count("sas_event_failed"), 0);
  EXPECT_FALSE(flags.update_nudge);

  // Without a SAS event the failure is recorded and the loop runs the same.
  ScriptedMachine other(clock);
  ServiceFlags stopped;
  stopped.stop = true;
  ScriptedWait plain(clock, false);
  EXPECT_EQ(supervise_host(stopped, other, plain, clock), ServiceEnd::Stopped);
  EXPECT_EQ(other.count("sas_event_failed"), 1);
  EXPECT_TRUE(other.started.empty());
}

TEST_F(Supervision, AnAppliedUpdateEndsTheLoop) {
  ServiceFlags flags;
  ScriptedWait wait(clock, false);
  machine.update_replaces = true;
  wait.script.push_back({1000ms, [&] {
                           machine.update_wanted = true;
                           return false;
                         }});
  EXPECT_EQ(supervise_host(flags, machine, wait, clock), ServiceEnd::Updated);
  EXPECT_EQ(machine.update_checks, 1);
  EXPECT_EQ(machine.stops, 1);
  EXPECT_EQ(machine.count("svc_updated"), 1);
}

// The executable an update left beside the running one: remembered among the
// previous hashes (first, at most five in all) and deleted; one that cannot
// be hashed is deleted all the same.
TEST(PreviousExecutable, IsRememberedAndDeleted) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the machine registry is root's";
  }
  namespace fs = std::filesystem;
  windows_native::test::SystemRoot root;
  fs::create_directories(root / "opt/ostrel");
  const fs::path exe = root / "opt/ostrel/ostrel-host";
  const fs::path old = root / "opt/ostrel/ostrel-host.exe.old";
  std::ofstream(exe) << "new";
  std::ofstream(old) << "the previous version";
  std::vector<std::string> earlier;
  for (char c : {'1', '2', '3', '4', '5'}) {
    earlier.emplace_back(64, c);
  }
  ASSERT_TRUE(windows_native::write_previous_hashes(earlier));
  const auto hash = windows_native::sha256_file_hex(old);
  ASSERT_TRUE(hash);

  retire_previous_executable(exe);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_EQ(windows_native::read_previous_hashes(),
            (std::vector<std::string>{*hash, earlier[0], earlier[1], earlier[2], earlier[3]}));

  // Nothing left: nothing changes.
  retire_previous_executable(exe);
  EXPECT_EQ(windows_native::read_previous_hashes().size(), 5u);

  // Too large to hash (a sparse file above 256 MiB): deleted, nothing added.
  { std::ofstream(old) << "x"; }
  fs::resize_file(old, 300ull << 20);
  ASSERT_FALSE(windows_native::sha256_file_hex(old));
  retire_previous_executable(exe);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(windows_native::read_previous_hashes().front(), *hash);
}

}  // namespace
}  // namespace ostrel::agent
