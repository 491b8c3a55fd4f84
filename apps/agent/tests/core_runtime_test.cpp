// The agent runtime on a virtual clock with its stores in temporary folders:
// start-up and the single-runtime lock, the commands from the GUI, consent
// and automatic approval, the stop; and against the local support service
// over TLS: guest registration, the connection code, the poll and heartbeat
// cadence, the back-off after 503, the removed device, the files-off
// refusal and the grant-covered approval. The host session worker is a
// stand-in that records its start record and runs until told to stop.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/agent_runtime.hpp"
#include "core/instance_channel.hpp"
#include "core/notice_texts.hpp"
#include "core/worker_threads.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "ostrel/platform/registry_store.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/windows-native/system_restart.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
namespace ls = local_stores;
using namespace std::chrono_literals;
using nlohmann::json;

// The exact text a second runtime on the same folder must fail with.
constexpr std::string_view kAlreadyRunning =
    "ostrel zaten çalışıyor. Bildirim alanındaki ostrel simgesine çift tıklayın.";

// A file that cannot be opened reads as an empty string, so a comparison with a known text fails
// instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sink is shared by the whole process. The fixture clears it before each test, so a match
// comes from the running test.
bool has_event(std::string_view event, std::string_view outcome) {
  for (const auto& e : recording_usage_sink().events()) {
    if (e.event == event && e.outcome == outcome) {
      return true;
    }
  }
  return false;
}

// For tests where an event must occur an exact number of times, which has_event cannot tell.
int count_events(std::string_view event, std::string_view outcome) {
  int n = 0;
  for (const auto& e : recording_usage_sink().events()) {
    // The comparisons and && bind tighter than ?:, so 1 is added only when both the event and the
    // outcome match.
    n += e.event == event && e.outcome == outcome ? 1 : 0;
  }
  return n;
}

// Records every start record; each worker runs until its stop flag is set.
struct FakeWorkers {
  // Guards starts: workers append to it on their own threads while the test thread reads it.
  std::mutex mu;
  std::vector<SessionWorkerStart> starts;
  // The returned callable keeps a pointer to this object, so the object must outlive the session
  // threads that run it.
  SessionWorker worker() {
    return [this](SessionWorkerStart s) -> Result<> {
      // The flag is taken out first, because s is moved into starts just below and must not be
      // read after that.
      auto stop = s.session_stop;
      {
        std::lock_guard lock(mu);
        starts.push_back(std::move(s));
      }
      while (!stop->load()) {
        // This is real time, not virtual: the manual clock moves on the test's side, and a worker
        // waiting on it could stall.
        std::this_thread::sleep_for(2ms);
      }
      return {};
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return starts.size();
  }
};

// Gives each test its own client folder, a manual clock and an environment whose desktop actions
// are stubbed or recorded. Virtual time moves only when run_for, the runtime's sleep or the test
// advances clock_, so long waits cost almost no real time and timing can be checked exactly.
class CoreRuntime : public ::testing::Test {
 protected:
  CoreRuntime() {
    recording_usage_sink().clear();
    recording_usage_sink().start();
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // The folder is not created here. A test that puts files in it before the start calls
    // prepare_client_folder first.
    paths_.folder = dir_ / "data" / "client";
    paths_.lease_trust = paths_.folder / "lease-trust.json";
    paths_.network = paths_.folder / "network.json";
    app_ = std::make_shared<AppShared>(paths_.folder.string());
  }

  // Builds the environment handed to a new runtime. Its lambdas capture this fixture, so the
  // runtime must be gone before the fixture is. A test that needs another behaviour replaces a
  // member in rt->env after make_runtime or started.
  RuntimeEnv env() {
    RuntimeEnv e;
    e.clock = &clock_;
    // A sleep returns at once: it is counted and moves the virtual clock, so a wait of seconds can
    // be measured without being waited for.
    e.sleep = [this](std::chrono::milliseconds d) {
      ++sleeps_;
      clock_.advance(d);
    };
    e.session_worker = workers_.worker();
    e.desktop = DesktopActions{};
    e.desktop.list_displays = [] { return std::vector<DisplayEntry>{}; };
    e.desktop.host_label_enabled = [] { return false; };
    // With this default a restart right is dropped at consent; tests that want to keep it replace
    // this action.
    e.desktop.host_link_supports_v4 = [] { return false; };
    e.desktop.set_autostart = [this](bool on) -> expected<void, std::string> {
      autostart_calls_.push_back(on);
      return {};
    };
    e.desktop.offer_print_label = [](std::string_view) { return true; };
    // Fails on purpose, so that a command's error text can be followed to the caller and to the
    // agent notice.
    e.desktop.open_share_folder = []() -> Result<> {
      return make_unexpected(AnyError(TextError{"no file manager"}));
    };
    e.desktop.reveal_recording = [](const std::string&) -> Result<> { return {}; };
    e.desktop.answer_power_request = [this](std::uint8_t a, std::uint8_t m) {
      power_answers_.emplace_back(a, m);
    };
    e.desktop.request_service_install = [this](bool install, std::optional<std::string>,
                                               std::shared_ptr<AppShared>) -> Result<> {
      installs_.push_back(install);
      return {};
    };
    // Copied when the runtime is made, so origin_ must be set before make_runtime or started is
    // called. Empty means that no server address is built in.
    e.default_origin = origin_;
    // A constant makes whatever the runtime derives from this number the same in each run.
    e.random = [] { return std::uint64_t{0x1234}; };
    return e;
  }

  std::unique_ptr<AgentRuntime> make_runtime() {
    return std::make_unique<AgentRuntime>(paths_, app_, env());
  }
  std::unique_ptr<AgentRuntime> started() {
    auto rt = make_runtime();
    auto ok = start_agent_runtime(*rt);
    // A failed start marks the test as failed but still returns the runtime, because ASSERT cannot
    // be used in a function that returns a value. The error is read only when the expectation
    // fails.
    EXPECT_TRUE(ok) << ok.error();
    return rt;
  }
  // Runs loop iterations for `d` of virtual time, 100 ms apart.
  void run_for(AgentRuntime& rt, std::chrono::milliseconds d,
               const std::function<void()>& after_each = {}) {
    // The iteration runs first and the clock moves after it. If nothing else moves the clock,
    // run_for(3s) makes 30 iterations, at 0, 0.1 and so on up to 2.9 s. after_each sees the time
    // at which its iteration ended.
    const auto end = clock_.mono_now() + d;
    while (clock_.mono_now() < end) {
      run_runtime_iteration(rt);
      if (after_each) {
        after_each();
      }
      clock_.advance(100ms);
    }
  }
  AppSnapshot snap() { return snapshot_app_state(*app_); }
  std::uint64_t server_now() { return *device_client::server_clock_now(clock_); }
  // Marks the shared state as stopping, then winds the runtime down, which must report success.
  void stop(AgentRuntime& rt) {
    app_->request_stop();
    EXPECT_TRUE(stop_agent_runtime(rt));
  }
  // caps holds the numbers of the rights. In the tests below 0 is view_screen, 1 is control_input,
  // 8 is restart_device, and 4 and 5 are treated as file rights.
  PendingRequest request(std::string id, std::string controller, std::vector<std::uint8_t> caps) {
    PendingRequest r;
    r.session_id = std::move(id);
    r.controller_id = std::move(controller);
    r.name = "Destek";
    r.capabilities = std::move(caps);
    r.expires_at = server_now() + 300;
    return r;
  }
  // The start record of the one session worker started (it records it on
  // its own thread).
  SessionWorkerStart wait_for_start() {
    // Waits in real time, up to 2500 times 2 ms or about 5 s, since the worker starts on its own
    // thread. When none has started, the size check fails and an empty record is returned.
    for (int i = 0; i < 2500 && workers_.count() == 0; ++i) {
      std::this_thread::sleep_for(2ms);
    }
    std::lock_guard lock(workers_.mu);
    EXPECT_EQ(workers_.starts.size(), 1u);
    return workers_.starts.empty() ? SessionWorkerStart{} : workers_.starts.back();
  }
  // The ASSERT lines leave only this helper, not the test that called it.
  void save_grant(std::string controller, ls::CapabilityList caps) {
    ASSERT_TRUE(prepare_client_folder(paths_));
    ASSERT_TRUE(ls::save_unattended_grants(
        paths_.folder, {ls::Grant{std::move(controller), std::move(caps), 1'700'000'000, {}}}));
  }

  // Declared first, so it is built before the paths and shared state made from it and removed
  // after them.
  testing::TempDir dir_{"ostrel-core"};
  // Starts at the real wall time and from then on moves only when it is advanced.
  base::ManualClock clock_{base::WallTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()))};
  ls::ClientPaths paths_;
  std::shared_ptr<AppShared> app_;
  FakeWorkers workers_;
  std::optional<std::string> origin_;
  // Counts the runtime's calls to env.sleep, which shows that a wait was made in many short steps.
  int sleeps_ = 0;
  std::vector<bool> autostart_calls_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> power_answers_;
  std::vector<bool> installs_;
};

// --- Start-up ---

TEST_F(CoreRuntime, FirstRunWritesKeyLockMarkerAndBothDocuments) {
  auto rt = started();
  EXPECT_TRUE(rt->key_loaded);
  EXPECT_TRUE(ls::is_regular_file_nofollow(paths_.folder / "device.pkcs8"));
  EXPECT_TRUE(ls::is_regular_file_nofollow(paths_.folder / ".unattended.lock"));
  // The marker's exact text is checked, as it stays on disk for as long as the runtime is up.
  EXPECT_EQ(read_file(paths_.folder / ".unattended.running"), "unattended grants are in use\n");
  // With no files in the folder yet, the start writes the two documents built into the program,
  // byte for byte.
  const auto docs = BuiltinDocuments::of_build();
  EXPECT_EQ(read_file(paths_.lease_trust), docs.lease_trust);
  EXPECT_EQ(read_file(paths_.network), docs.network_profile);
  // The start alone gives the device no identity; registration is the work of a later loop
  // iteration.
  EXPECT_FALSE(rt->binding);
  EXPECT_FALSE(rt->schedule);
  EXPECT_FALSE(snap().agent_notice);
  // A clean stop removes the marker.
  stop(*rt);
  EXPECT_FALSE(fs::exists(paths_.folder / ".unattended.running"));
}

TEST_F(CoreRuntime, TheStartTakesARemoteRestartsOneTimeEntryAway) {
  // What a remote restart with autostart off left for the next sign-in.
  ASSERT_TRUE(windows_native::set_runonce_restart(true, "/opt/ostrel/ostrel"));
  // The fixture points XDG_CONFIG_HOME at dir_/config, so the entry is written there and not in
  // the user's own autostart folder.
  const auto entry = dir_ / "config" / "autostart" / "ostrelRestart.desktop";
  ASSERT_TRUE(fs::exists(entry));
  auto rt = started();
  EXPECT_FALSE(fs::exists(entry));
  // The restart is stored twice, as a desktop file and as a registry value, and both must go or
  // one would be left over.
  EXPECT_FALSE(platform::RegistryStore::current_user().get(windows_native::kRunOnceKey,
                                                           windows_native::kRunOnceRestartValue));
  stop(*rt);
}

TEST_F(CoreRuntime, ASecondRuntimeOnTheFolderGivesUpAfterEightSeconds) {
  auto first = started();
  // Shares the folder and the clock with the first runtime, so it meets the lock that one holds.
  auto second = make_runtime();
  const auto before = clock_.mono_now();
  auto again = start_agent_runtime(*second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), kAlreadyRunning);
  // The elapsed time is virtual. The wait must last the full 8 s and may overrun by at most 250
  // ms.
  EXPECT_GE(clock_.mono_now() - before, 8s);
  EXPECT_LE(clock_.mono_now() - before, 8250ms);
  // At least 30 sleeps within 8.25 s means retries no more than 275 ms apart on average, rather
  // than one long sleep.
  EXPECT_GE(sleeps_, 30);
  // Once the first runtime is gone the folder is free again.
  stop(*first);
  first.reset();
  // The runtime object that failed before can be started again; a failed start does not use it up.
  EXPECT_TRUE(start_agent_runtime(*second));
}

TEST_F(CoreRuntime, AnUncleanLastRunDropsTheGrantsAndSaysSo) {
  save_grant("alice", {ls::Capability::ViewScreen});
  // Written by hand, the marker stands for an earlier run that never reached its clean stop.
  std::ofstream(paths_.folder / ".unattended.running") << "unattended grants are in use\n";
  auto rt = started();
  ASSERT_TRUE(rt->grants.store);
  // The store itself is loaded and usable; only the grants in it are gone.
  EXPECT_TRUE(rt->grants.store->grants.empty());
  EXPECT_TRUE(rt->marker_found);
  EXPECT_EQ(snap().agent_notice, std::string(ls::kMarkerLeftNotice));
  EXPECT_TRUE(snap().grant_rows.empty());
}

TEST_F(CoreRuntime, ADamagedGrantFileEndsTheStartAndIsLeftAsItWas) {
  ASSERT_TRUE(prepare_client_folder(paths_));
  // This is valid JSON with a known version, but the extra member "x" is enough for the file to
  // count as damaged.
  const std::string damaged = R"({"version":1,"grants":[],"x":1})";
  std::ofstream(paths_.folder / "unattended.json") << damaged;
  auto rt = make_runtime();
  auto started_up = start_agent_runtime(*rt);
  ASSERT_FALSE(started_up);
  EXPECT_EQ(started_up.error().display(), ls::kGrantsUnreadableUser);
  // The start ends before a store exists and before the marker is written, so neither the damaged
  // file nor the next start is affected.
  EXPECT_FALSE(rt->grants.store);
  EXPECT_EQ(read_file(paths_.folder / "unattended.json"), damaged);
  EXPECT_FALSE(fs::exists(paths_.folder / ".unattended.running"));
  EXPECT_FALSE(snap().agent_notice);
}

TEST_F(CoreRuntime, AHandEditedLeaseTrustIsRestored) {
  ASSERT_TRUE(prepare_client_folder(paths_));
  std::ofstream(paths_.lease_trust) << "{\"edited\": true}\n";
  auto rt = started();
  EXPECT_EQ(read_file(paths_.lease_trust), BuiltinDocuments::of_build().lease_trust);
  // The restored document stands under its own name, with no .new file left beside it.
  EXPECT_FALSE(fs::exists(paths_.folder / "lease-trust.json.new"));
  EXPECT_EQ(rt->lease_trust_state, signaling::TrustFileState::InLine);
}

TEST_F(CoreRuntime, StoredGrantsArePublishedAsRows) {
  save_grant("alice", {ls::Capability::ViewScreen, ls::Capability::ControlInput});
  auto rt = started();
  const auto rows = snap().grant_rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].controller_id, "alice");
  // ViewScreen and ControlInput appear as their numbers, 0 and 1.
  EXPECT_EQ(rows[0].capabilities, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_TRUE(snap().grants_usable);
  EXPECT_FALSE(snap().grants_unsaved);
}

// --- The loop without a service ---

TEST_F(CoreRuntime, WithoutAnIdentityTheCodeNoticeRepeatsAndIsRecordedOnce) {
  // Without a server address the device cannot register, so no connection code can be had.
  origin_.reset();
  auto rt = started();
  run_for(*rt, 16s);
  EXPECT_EQ(snap().agent_notice, std::string(kCodeNotReady));
  int recorded = 0;
  // Counts guest_code events with any outcome, so a repeat recorded under another outcome would
  // also show up.
  for (const auto& e : recording_usage_sink().events()) {
    recorded += e.event == "guest_code" ? 1 : 0;
  }
  EXPECT_EQ(recorded, 1);
  // The host service check published its fixed rows.
  EXPECT_EQ(snap().service_rows,
            (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0, 2}, {1, 2}}));
  EXPECT_EQ(snap().service_registered, 0);
  EXPECT_TRUE(snap().lease_trust_present);
  EXPECT_TRUE(snap().network_profile_present);
}

// What this desktop lacks (probed every 30 s) is published with the
// operating system's permission rows as missing; what comes back leaves.
TEST_F(CoreRuntime, WhatThisDesktopLacksIsPublishedAsMissingPermissions) {
  origin_.reset();
  auto rt = make_runtime();
  int probes = 0;
  // The action below reads this list by reference, so the test changes what the desktop lacks by
  // assigning to it between runs.
  std::vector<std::uint8_t> lacking = {kLacksInputInjection, kLacksSoundServer};
  rt->env.desktop.missing_facilities = [&] {
    ++probes;
    return lacking;
  };
  ASSERT_TRUE(start_agent_runtime(*rt));
  using Rows = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
  run_for(*rt, 3s);
  // The rows {0, 2} and {1, 2} stay throughout. Each missing facility adds a row with state 0:
  // here 3 for input injection and 4 for the sound server.
  EXPECT_EQ(snap().service_rows, (Rows{{0, 2}, {1, 2}, {3, 0}, {4, 0}}));
  // That makes 61 s in all, so probes fall at about 0, 30 and 60 s.
  run_for(*rt, 58s);
  EXPECT_EQ(probes, 3) << "at the start, then every 30 s";
  lacking = {kLacksScreenCapture};
  // The clock reaches 94 s, past the probe due at 90 s, which is the first to see the new list.
  run_for(*rt, 33s);
  EXPECT_EQ(snap().service_rows, (Rows{{0, 2}, {1, 2}, {2, 0}}));
  lacking.clear();
  // Reaches 127 s, past the probe due at 120 s, which finds nothing missing.
  run_for(*rt, 33s);
  EXPECT_EQ(snap().service_rows, (Rows{{0, 2}, {1, 2}}));
}

// A restart is available only with the privileged host installed, and its
// pipe is not asked for it (it serves one client at a time: a probe beside
// the answer's own made one of them find it busy).
TEST_F(CoreRuntime, TheRestartIsAvailableOnlyThroughThePrivilegedHost) {
  origin_.reset();
  auto rt = make_runtime();
  bool installed = false;
  int asked = 0;
  // Reads the local flag through a reference, so the host can be installed and removed while the
  // runtime runs.
  rt->env.desktop.privileged_host_present = [&] { return installed; };
  rt->env.desktop.host_link_supports_v4 = [&] {
    ++asked;
    return true;
  };
  ASSERT_TRUE(start_agent_runtime(*rt));
  run_for(*rt, 3s);
  EXPECT_FALSE(snap().restart_available);
  installed = true;
  // The waiting request asks for right 8, the restart, so the pipe must stay unasked even while
  // such a request is shown.
  app_->set_pending_requests({request("s-1", "ctl-1", {0, 1, 8})});
  run_for(*rt, 3s);
  EXPECT_TRUE(snap().restart_available);
  installed = false;
  run_for(*rt, 3s);
  EXPECT_FALSE(snap().restart_available);
  EXPECT_EQ(asked, 0) << "the privileged host's pipe is not probed";
}

TEST_F(CoreRuntime, AHostServiceRegisteredForAnotherDeviceIsReportedOnce) {
  auto rt = make_runtime();
  // These three actions describe an installed service that belongs to other-device, while the
  // binding set below names dev-1.
  rt->env.host_service.is_installed = [] { return true; };
  rt->env.host_service.read_registered_device_id = []() -> expected<std::string, std::string> {
    return std::string("other-device");
  };
  rt->env.host_service.query_state = [] { return std::pair<std::uint8_t, std::uint32_t>{3, 1}; };
  ASSERT_TRUE(start_agent_runtime(*rt));
  // The binding is set by hand after the start, so the mismatch can be tested without registering
  // anywhere.
  rt->binding = ls::Binding{"org-1", "dev-1", "https://127.0.0.1:1/"};
  // Long enough for the check to be made again; the event must still be recorded only once.
  run_for(*rt, 7s);
  EXPECT_EQ(count_events("host_device", "device_mismatch"), 1);
  EXPECT_TRUE(snap().service_mismatch);
  EXPECT_TRUE(snap().service_needs_attention);
  EXPECT_EQ(snap().service_registered, 0);
  rt->binding.reset();
}

// --- Commands ---

TEST_F(CoreRuntime, SettingsCommandsSaveAndPublish) {
  auto rt = started();
  // Pairs a command with a check on both the settings file and the shared state, so a change that
  // was saved but not shown, or shown but not saved, fails.
  struct Case {
    RuntimeCommand command;
    std::function<bool(const ls::Settings&, const AppSnapshot&)> holds;
  };
  // The order matters for the themes: SetTheme{0} follows 1 and 2, so it has to change a stored
  // value back and cannot pass merely because it is the default.
  const std::vector<Case> cases = {
      {command::SetBackground{false},
       [](const ls::Settings& s, const AppSnapshot& a) { return !s.background && !a.background; }},
      {command::SetFileSharing{false},
       [](const ls::Settings& s, const AppSnapshot& a) {
         return !s.file_sharing && !a.file_sharing;
       }},
      {command::SetOwnAccount{false},
       [](const ls::Settings& s, const AppSnapshot& a) {
         return !s.own_account && !a.own_account;
       }},
      {command::SetTheme{1},
       [](const ls::Settings& s, const AppSnapshot& a) {
         return s.theme == ls::Theme::Light && a.theme_mode == 1;
       }},
      {command::SetTheme{2},
       [](const ls::Settings& s, const AppSnapshot& a) {
         return s.theme == ls::Theme::Dark && a.theme_mode == 2;
       }},
      {command::SetTheme{0},
       [](const ls::Settings& s, const AppSnapshot& a) {
         return s.theme == ls::Theme::System && a.theme_mode == 0;
       }},
      {command::SetAutostart{false},
       [](const ls::Settings& s, const AppSnapshot& a) { return !s.autostart && !a.autostart; }},
      {command::SetLanguage{1},
       [](const ls::Settings& s, const AppSnapshot& a) {
         return s.language == 1 && a.language == 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(runtime_command_name(c.command));
    ASSERT_TRUE(handle_runtime_command(*rt, c.command));
    // The settings are read from disk again, which proves that the command wrote them.
    EXPECT_TRUE(c.holds(ls::load_settings(paths_.folder), snap()));
  }
  // Of all the commands above, only SetAutostart may reach the desktop's autostart action, and
  // only once.
  EXPECT_EQ(autostart_calls_, std::vector<bool>{false});
  (void)handle_runtime_command(*rt, command::SetLanguage{ls::kLanguageSystem});
}

TEST_F(CoreRuntime, CommandsWithoutAServerConnectionFailWithTheirTexts) {
  auto rt = started();
  struct Case {
    RuntimeCommand command;
    std::string_view text;
  };
  // The first two need a server connection that this runtime does not have; the third fails
  // through the fixture's open_share_folder.
  const std::vector<Case> cases = {
      {command::DeclineRequest{"s-1"}, "sunucuya henüz bağlanılmadı"},
      {command::RefreshCode{"123456789"}, "Sunucuya erişilemiyor."},
      {command::OpenShareFolder{}, "Klasör açılamadı."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(runtime_command_name(c.command));
    // Called directly, a command returns its error to the caller; turning it into a notice is the
    // loop's work, tested below.
    auto done = handle_runtime_command(*rt, c.command);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), c.text);
  }
  // Through the loop the failure becomes the agent notice (a catalogued
  // text stays as it is).
  rt->next_identity_check = clock_.mono_now() + 1h;
  app_->push_runtime_command(command::OpenShareFolder{});
  run_runtime_iteration(*rt);
  EXPECT_EQ(snap().agent_notice, std::string("Klasör açılamadı."));
}

TEST_F(CoreRuntime, CommandsThatReportThroughTheSharedState) {
  auto rt = started();
  // A printable name goes out, any other is refused.
  ASSERT_TRUE(handle_runtime_command(*rt, command::OfferPrint{"fatura.pdf"}));
  EXPECT_TRUE(has_event("print_offer", "sent"));
  ASSERT_TRUE(snap().print_status);
  EXPECT_NE(snap().print_status->find("fatura.pdf"), std::string::npos);
  // The command itself succeeds. The refusal shows only in the recorded event and in the print
  // status.
  ASSERT_TRUE(handle_runtime_command(*rt, command::OfferPrint{"kurulum.exe"}));
  EXPECT_TRUE(has_event("print_offer", "refused"));
  EXPECT_EQ(snap().print_status, std::string(notice::kPrintOfferFailed));
  // The audio switches, the power answer, the service installation.
  ASSERT_TRUE(handle_runtime_command(*rt, command::SetAudioSwitch{1, true}));
  // The first number picks the switch and the flag is its new state; switching it back shows that
  // both directions are stored.
  EXPECT_TRUE(snap().audio_switches[1]);
  ASSERT_TRUE(handle_runtime_command(*rt, command::SetAudioSwitch{1, false}));
  EXPECT_FALSE(snap().audio_switches[1]);
  ASSERT_TRUE(handle_runtime_command(*rt, command::AnswerPowerRequest{1, 2}));
  EXPECT_EQ(power_answers_, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, 2}}));
  ASSERT_TRUE(handle_runtime_command(*rt, command::InstallService{true}));
  EXPECT_EQ(installs_, std::vector<bool>{true});
  // Enrolment without a built-in server address is refused in its notice.
  origin_.reset();
  // The runtime has its own copy of the environment, so clearing origin_ alone would not reach it.
  rt->env.default_origin.reset();
  // A refused enrolment also returns success, because the person is told through
  // enrollment_notice.
  ASSERT_TRUE(handle_runtime_command(*rt, command::Enroll{"inv_x", true}));
  EXPECT_EQ(snap().enrollment_notice, std::string("bu derlemeye sunucu adresi gömülmemiş"));
  // The GUI's own kinds and the empty kind change nothing here.
  const auto before = snap();
  // The runtime must accept these kinds without an error, even though it does not act on them.
  for (RuntimeCommand c :
       {RuntimeCommand(command::ChooseDisplay{3}), RuntimeCommand(command::Relaunch{}),
        RuntimeCommand(command::CheckUpdate{}), RuntimeCommand(command::SendFiles{}),
        RuntimeCommand(command::NoCommand{})}) {
    EXPECT_TRUE(handle_runtime_command(*rt, std::move(c)));
  }
  // ChooseDisplay{3} would show here if the runtime carried it out.
  EXPECT_EQ(snap().selected_display, before.selected_display);
  EXPECT_EQ(snap().agent_notice, before.agent_notice);
}

TEST_F(CoreRuntime, GrantCommandsChangeTheStoreAndItsRows) {
  save_grant("alice", {ls::Capability::ViewScreen});
  auto rt = started();
  // The flag decides the direction: true adds the listed rights to the grant, false takes them
  // away. Here {0} becomes {0, 1}, and the next command makes it {0} again.
  ASSERT_TRUE(handle_runtime_command(*rt, command::UpdateGrant{"alice", {1}, true}));
  EXPECT_EQ(snap().grant_rows.at(0).capabilities, (std::vector<std::uint8_t>{0, 1}));
  ASSERT_TRUE(handle_runtime_command(*rt, command::UpdateGrant{"alice", {1}, false}));
  EXPECT_EQ(snap().grant_rows.at(0).capabilities, (std::vector<std::uint8_t>{0}));
  // Removing view_screen would leave nothing: the grant stays as it is.
  ASSERT_TRUE(handle_runtime_command(*rt, command::UpdateGrant{"alice", {0}, false}));
  EXPECT_EQ(snap().grant_rows.at(0).capabilities, (std::vector<std::uint8_t>{0}));
  ASSERT_TRUE(handle_runtime_command(*rt, command::SaveGrants{}));
  ASSERT_TRUE(handle_runtime_command(*rt, command::RemoveGrant{"alice"}));
  EXPECT_TRUE(snap().grant_rows.empty());
  // Both the published rows and the runtime's own store must be empty, since the rows are only a
  // view of it.
  EXPECT_TRUE(rt->grants.store->grants.empty());
}

TEST_F(CoreRuntime, CommandNamesAreStableAndUnique) {
  const auto& names = runtime_command_names();
  for (std::uint8_t tag = 0; tag < kRuntimeCommandKinds; ++tag) {
    // Looking a name up must lead back to its own tag. If two kinds shared a name, the lookup
    // would return one tag for both and fail for the other.
    EXPECT_EQ(runtime_command_tag(names[tag]), tag);
  }
  EXPECT_EQ(runtime_command_name(command_tag<command::SetTheme>()), "set_theme");
  EXPECT_EQ(runtime_command_name(command_tag<command::AnswerRequest>()), "answer_request");
  // Pins the numbers themselves, so moving a command within the list fails here even when names
  // and tags still agree.
  EXPECT_EQ(command_tag<command::AcceptRequest>(), 1);
  EXPECT_EQ(command_tag<command::EndHostSession>(), 9);
  EXPECT_FALSE(runtime_command_tag("bogus"));
  EXPECT_FALSE(runtime_command_tag(""));
  // These four tags belong to the sender; 11 below is the counter-example.
  for (std::uint8_t tag : {8, 13, 14, 25}) {
    EXPECT_TRUE(is_sender_command(tag));
  }
  EXPECT_FALSE(is_sender_command(11));
}

// --- Consent ---

class CoreConsent : public CoreRuntime {
 protected:
  // Starts a runtime without a server address and gives it a binding by hand, so consent can be
  // tested without registration.
  void SetUp() override {
    rt_ = started();
    rt_->binding = ls::Binding{"org-1", "dev-1", "https://127.0.0.1:9/"};
    app_->set_settings_view(ls::Settings{});
  }
  // One test has already stopped the runtime by the time this runs, so stopping it a second time
  // must succeed too.
  void TearDown() override {
    stop(*rt_);
    rt_->binding.reset();
  }
  // Answers a request directly and returns the refusal's text; an empty string means that it was
  // accepted and a session started.
  std::string refusal(std::string id, std::vector<std::uint8_t> caps, bool automatic = false) {
    auto r = handle_consent_request(*rt_, id, std::move(caps), false, automatic);
    return r ? std::string() : r.error().display();
  }
  // As a member of the derived class it is destroyed before the workers, the clock and the folder
  // that its environment refers to.
  std::unique_ptr<AgentRuntime> rt_;
};

TEST_F(CoreConsent, RefusalsInTheirOrder) {
  // s-1 asks for the screen and a file right, s-2 for the screen only, so the file sharing switch
  // cannot affect s-2.
  app_->set_pending_requests({request("s-1", "alice", {0, 4}), request("s-2", "bob", {0})});
  EXPECT_EQ(refusal("s-9", {0}), "istek artık bekleyen durumda değil");
  // A choice without right 0 is invalid in itself. Right 1 is also outside the request, so this
  // text shows which check comes first.
  EXPECT_EQ(refusal("s-1", {1}), "invalid requested permissions");
  // Right 0 is present, but 2 was not asked for by s-1.
  EXPECT_EQ(refusal("s-1", {0, 2}),
            "istek süresi dolmuş veya seçilen izinler istek kapsamını aşıyor");
  ls::Settings off;
  off.file_sharing = false;
  app_->set_settings_view(off);
  // The same choice lies within the request, so the only thing against it is the file sharing
  // setting.
  EXPECT_EQ(refusal("s-1", {0, 4}), "Dosya aktarımı bu cihazda kapalı.");
  EXPECT_EQ(workers_.count(), 0u);
  // Without the lease trust file, and without a binding.
  fs::remove(paths_.lease_trust);
  // s-2 carries no file right, so it gets past the setting that is still off and reaches the trust
  // file check.
  EXPECT_EQ(refusal("s-2", {0}), "yetki güven dosyası (lease-trust.json) bulunamadı");
  auto binding = std::move(rt_->binding);
  // The trust file is still missing here, so this text shows that the binding is checked before
  // the file. The binding is put back afterwards.
  rt_->binding.reset();
  EXPECT_EQ(refusal("s-2", {0}), "cihaz kayıtlı değil");
  rt_->binding = std::move(binding);
  EXPECT_FALSE(has_event("consent_granted", "ok"));
}

// The person switched the file right off: the approval (and so the lease)
// and the session carry only the screen.
TEST_F(CoreConsent, AManualAnswerCarriesExactlyTheChosenRightsAndPublishesTheSession) {
  app_->set_pending_requests({request("s-1", "alice", {0, 4})});
  ASSERT_EQ(refusal("s-1", {0}), "");
  const auto start = wait_for_start();
  // Right 4 was asked for but not chosen, so it must not reach the worker.
  EXPECT_EQ(start.capabilities, "view_screen");
  EXPECT_EQ(start.request_id, "s-1");
  EXPECT_FALSE(start.automatic);
  EXPECT_EQ(start.server_origin, "https://127.0.0.1:9/");
  EXPECT_FALSE(start.allow_local_http);
  EXPECT_EQ(start.client_dir, paths_.folder);
  EXPECT_EQ(start.lease_trust_path, paths_.lease_trust);
  EXPECT_EQ(start.network_profile_path, paths_.network);
  EXPECT_TRUE(has_event("consent_granted", "ok"));
  const auto shown = snap().host_session;
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->granted, (std::vector<std::uint8_t>{0}));
  // A right the person switched off is not listed as withheld.
  EXPECT_TRUE(shown->withheld.empty());
  EXPECT_EQ(shown->status_line, std::string(notice::kAuthorizing));
  // A second answer while the session runs is refused.
  app_->set_pending_requests({request("s-2", "bob", {0})});
  // The request is valid by itself; the running session is the only reason to refuse it.
  EXPECT_EQ(refusal("s-2", {0}), "önce mevcut oturumu bitirin");
  // StopSession ends it; the loop frees the slot and records the history.
  app_->push_runtime_command(command::StopSession{});
  // The worker notices its stop flag on its own thread, so each round pauses for 5 ms of real
  // time, with 100 rounds as the limit.
  for (int i = 0; i < 100 && rt_->session; ++i) {
    run_runtime_iteration(*rt_);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(rt_->session);
  EXPECT_FALSE(snap().host_session);
  // The finished session moves from host_session to the history, with its peer and the reason it
  // ended.
  ASSERT_EQ(snap().session_history.size(), 1u);
  EXPECT_EQ(snap().session_history[0].peer_id, "alice");
  EXPECT_EQ(snap().session_history[0].stop_text, std::string(notice::kSessionEnded));
}

TEST_F(CoreConsent, AnAutomaticAnswerGetsOnlyTheCoveredRights) {
  app_->set_pending_requests({request("s-1", "alice", {0, 4})});
  ASSERT_EQ(refusal("s-1", {0}, true), "");
  EXPECT_EQ(wait_for_start().capabilities, "view_screen");
}

TEST_F(CoreConsent, RestartIsDroppedWithoutTheHostLinkVersion4) {
  app_->set_pending_requests({request("s-1", "alice", {0, 8})});
  // Asking for a right this host cannot provide does not refuse the request; the session starts
  // without it.
  ASSERT_EQ(refusal("s-1", {0, 8}), "");
  EXPECT_EQ(wait_for_start().capabilities, "view_screen");
  // The session's banner is told the right was dropped.
  ASSERT_TRUE(snap().host_session);
  EXPECT_TRUE(snap().host_session->restart_dropped);
}

TEST_F(CoreConsent, RestartStaysWithTheHostLinkVersion4AndNothingIsSaid) {
  // Replaced after the start but before the answer, so the consent must ask the action at that
  // moment.
  rt_->env.desktop.host_link_supports_v4 = [] { return true; };
  app_->set_pending_requests({request("s-1", "alice", {0, 8})});
  ASSERT_EQ(refusal("s-1", {0, 8}), "");
  EXPECT_EQ(wait_for_start().capabilities, "view_screen,restart_device");
  ASSERT_TRUE(snap().host_session);
  EXPECT_FALSE(snap().host_session->restart_dropped);
}

TEST_F(CoreConsent, SetFileSharingOffEndsASessionWithFileRights) {
  app_->set_pending_requests({request("s-1", "alice", {0, 5})});
  ASSERT_EQ(refusal("s-1", {0, 5}), "");
  (void)wait_for_start();
  ASSERT_TRUE(handle_runtime_command(*rt_, command::SetFileSharing{false}));
  // The flag is set by the command itself, without a loop iteration in between.
  EXPECT_TRUE(rt_->session->session_stop->load());
}

TEST_F(CoreConsent, GivingTheRunningSupporterUnattendedAccessWaitsForTheLease) {
  app_->set_pending_requests({request("s-1", "alice", {0, 1})});
  ASSERT_TRUE(handle_runtime_command(*rt_, command::AnswerRequest{"s-1", {0, 1}, false}));
  (void)wait_for_start();
  // Keeps the identity check out of the following iterations, so that its notice cannot replace
  // the ones compared here.
  rt_->next_identity_check = clock_.mono_now() + 1h;
  app_->push_runtime_command(command::SetSessionGrant{"alice", true});
  run_runtime_iteration(*rt_);
  EXPECT_EQ(snap().agent_notice,
            std::string("Yetki henüz doğrulanmadı; birkaç saniye sonra yeniden deneyin."));
  EXPECT_TRUE(rt_->grants.store->grants.empty());
  rt_->session->lease_verified->store(true);
  app_->push_runtime_command(command::SetSessionGrant{"alice", true});
  run_runtime_iteration(*rt_);
  // The early request was dropped, not queued: the command had to be sent again for the grant to
  // be stored.
  ASSERT_EQ(rt_->grants.store->grants.size(), 1u);
  EXPECT_EQ(rt_->grants.store->grants[0].controller_id, "alice");
  EXPECT_TRUE(rt_->session->grant_stored);
  // Taken back while the session runs: the grant goes, the rows follow.
  app_->push_runtime_command(command::SetSessionGrant{"alice", false});
  run_runtime_iteration(*rt_);
  EXPECT_TRUE(rt_->grants.store->grants.empty());
  EXPECT_TRUE(snap().grant_rows.empty());
  EXPECT_TRUE(has_event("unattended_grant", "grant_removed"));
}

TEST_F(CoreConsent, BlockingARequestRemovesOnlyCodeSupporterGrantsAndTheRequest) {
  // The same key is used in the grant as "code:" and in the block as "key:", and the block must
  // match the two.
  const std::string supporter_key = std::string(42, 'k') + "A";
  ASSERT_TRUE(ls::add_unattended_grant(
      rt_->grants, ls::Grant{"alice", {ls::Capability::ViewScreen}, 1'700'000'000, {}}));
  ASSERT_TRUE(ls::add_unattended_grant(
      rt_->grants, ls::Grant{"bob", {ls::Capability::ViewScreen}, 1'700'000'000, {}}));
  ASSERT_TRUE(
      ls::add_unattended_grant(rt_->grants, ls::Grant{"code:" + supporter_key,
                                                      {ls::Capability::ViewScreen},
                                                      1'700'000'000,
                                                      ls::CodeViewer{"Misafir", supporter_key}}));
  app_->set_pending_requests({request("s-1", "alice", {0})});
  // An account's grant is never removed by a block, even the blocked one's.
  auto blocked = handle_runtime_command(
      *rt_, command::TrustAction{ls::Block{"account:alice", "Destek", "s-1"}});
  ASSERT_TRUE(blocked) << blocked.error();
  // All three are still there, the one of the blocked account included.
  ASSERT_EQ(rt_->grants.store->grants.size(), 3u);
  // A block of a code supporter's key removes that supporter's grant.
  ASSERT_TRUE(handle_runtime_command(
      *rt_, command::TrustAction{ls::Block{"key:" + supporter_key, "Misafir", std::nullopt}}));
  // Only the grant holding the blocked key is gone; the two account grants keep their order.
  ASSERT_EQ(rt_->grants.store->grants.size(), 2u);
  EXPECT_EQ(rt_->grants.store->grants[0].controller_id, "alice");
  EXPECT_EQ(rt_->grants.store->grants[1].controller_id, "bob");
  // The first block named s-1, so it took the request away; the second named no request.
  EXPECT_TRUE(snap().pending_requests.empty());
  // Without a service connection the decline could not be sent.
  EXPECT_TRUE(has_event("request_blocked", "decline_failed"));
}

TEST_F(CoreConsent, TakingBackAGrantAfterTheSessionOnlyShowsTheNotice) {
  // No session is running and alice has no grant, yet the command succeeds and only explains where
  // the right can be removed.
  ASSERT_TRUE(handle_runtime_command(*rt_, command::SetSessionGrant{"alice", false}));
  EXPECT_EQ(snap().agent_notice,
            std::string("Oturum bitti; izni Ayarlar › Otomatik İzinler sekmesinden "
                        "kaldırabilirsiniz."));
}

TEST_F(CoreConsent, AutomaticApprovalFromAStoredGrantAndTheAttemptLimit) {
  ASSERT_TRUE(ls::add_unattended_grant(
      rt_->grants, ls::Grant{"alice", {ls::Capability::ViewScreen}, 1'700'000'000, {}}));
  // With 256 live attempts nothing is approved and the notice says why.
  for (int i = 0; i < 256; ++i) {
    // An expiry 600 past the present server time keeps each entry alive, so none can be cleared to
    // make room.
    rt_->approval_attempts["x-" + std::to_string(i)] = server_now() + 600;
  }
  const std::vector<PendingRequest> offers = {request("s-1", "alice", {0, 1})};
  app_->set_pending_requests(offers);
  // Called directly with the offers, so the result does not depend on a poll.
  run_automatic_approval(*rt_, offers);
  EXPECT_EQ(snap().agent_notice, std::string(kAttemptsFull));
  EXPECT_EQ(workers_.count(), 0u);
  // With room the grant approves the covered rights once.
  rt_->approval_attempts.clear();
  run_automatic_approval(*rt_, offers);
  const auto start = wait_for_start();
  // The offer asks for rights 0 and 1 and the grant covers only 0, so the session gets what the
  // two have in common.
  EXPECT_EQ(start.capabilities, "view_screen");
  EXPECT_TRUE(start.automatic);
  EXPECT_EQ(snap().host_session->status_line, std::string(notice::kAutoApproved));
  // The attempt is remembered by its session id, which keeps a repeated offer from being approved
  // again.
  EXPECT_TRUE(rt_->approval_attempts.contains("s-1"));
}

TEST_F(CoreConsent, APendingGrantIsStoredOnceTheLeaseIsVerified) {
  app_->set_pending_requests({request("s-1", "alice", {0, 1})});
  ASSERT_TRUE(handle_runtime_command(*rt_, command::AnswerRequest{"s-1", {0, 1}, true}));
  (void)wait_for_start();
  // The last field of AnswerRequest asked for a lasting grant. It waits in the session until the
  // lease is verified.
  ASSERT_TRUE(rt_->session->pending_grant);
  run_runtime_iteration(*rt_);
  // An iteration before the verification must leave the store as it was.
  EXPECT_TRUE(rt_->grants.store->grants.empty());
  rt_->session->lease_verified->store(true);
  run_runtime_iteration(*rt_);
  EXPECT_TRUE(rt_->session->grant_stored);
  ASSERT_EQ(rt_->grants.store->grants.size(), 1u);
  EXPECT_EQ(rt_->grants.store->grants[0].controller_id, "alice");
  EXPECT_EQ(snap().grant_rows.size(), 1u);
}

TEST_F(CoreConsent, WhileStoppingOnlyGrantRemovalsAreCarriedOut) {
  ASSERT_TRUE(ls::add_unattended_grant(
      rt_->grants,
      ls::Grant{
          "alice", {ls::Capability::ViewScreen, ls::Capability::ControlInput}, 1'700'000'000, {}}));
  ASSERT_TRUE(ls::add_unattended_grant(
      rt_->grants, ls::Grant{"bob", {ls::Capability::ViewScreen}, 1'700'000'000, {}}));
  // Of these four, the removal of a right from alice and the removal of bob are carried out.
  // Adding a right to bob and SetBackground are dropped, because the stop was requested before the
  // loop read them.
  app_->push_runtime_command(command::UpdateGrant{"alice", {1}, false});
  app_->push_runtime_command(command::UpdateGrant{"bob", {1}, true});
  app_->push_runtime_command(command::RemoveGrant{"bob"});
  app_->push_runtime_command(command::SetBackground{false});
  app_->request_stop();
  // False tells the loop to end.
  EXPECT_FALSE(run_runtime_iteration(*rt_));
  ASSERT_TRUE(stop_agent_runtime(*rt_));
  // If the stop has already let the store go there is nothing to count; otherwise alice alone must
  // be left.
  ASSERT_EQ(rt_->grants.store ? rt_->grants.store->grants.size() : 1u, 1u);
  // Still true on disk, so SetBackground{false} was not carried out.
  EXPECT_TRUE(ls::load_settings(paths_.folder).background);
}

// --- Against the local support service ---

class CoreService : public CoreRuntime {
 protected:
  // One service is shared by the tests of this suite, so it is started once; SetUp brings it back
  // to a clean state for each of them.
  static void SetUpTestSuite() {
    service_ = new testing::SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->reset();
    // Must be set before the test makes its runtime, since env() copies it.
    origin_ = service_->https_origin();
    // The offset is not part of the fixture, so one learnt in an earlier test would otherwise
    // carry over.
    device_client::set_server_clock_offset_ms(0);
  }
  // Counts exact matches in the service's request log, so after clear_log it covers only what came
  // later.
  int count(std::string_view method, std::string_view path) {
    int n = 0;
    for (const auto& r : service_->requests()) {
      n += r.method == method && r.path == path ? 1 : 0;
    }
    return n;
  }
  // A guest device registered and polling.
  std::unique_ptr<AgentRuntime> guest() {
    auto rt = started();
    // One iteration must be enough to register the device and set the binding.
    run_runtime_iteration(*rt);
    EXPECT_TRUE(rt->binding);
    return rt;
  }
  void offer(const std::string& device, const std::string& id, const std::string& controller,
             json caps) {
    // Places an offer for the device in the service; the runtime learns of it at its next poll.
    service_->seed(json{{"offers",
                         {{{"target_device_id", device},
                           {"session_id", id},
                           {"controller_id", controller},
                           {"capabilities", std::move(caps)},
                           {"expires_in", 300}}}}});
  }
  static testing::SupportService* service_;
};
testing::SupportService* CoreService::service_ = nullptr;

TEST_F(CoreService, AGuestRegistersPublishesItsCodeAndPollsOnSchedule) {
  auto rt = guest();
  ASSERT_TRUE(rt->binding);
  EXPECT_EQ(rt->binding->organization_id, "desktop_guests");
  EXPECT_TRUE(ls::is_regular_file_nofollow(paths_.folder / "guest-binding.json"));
  EXPECT_EQ(count("POST", "/api/v1/guest/device"), 1);
  // Cleared after the registration was counted, so the numbers below cover only the 25 s that
  // follow.
  service_->clear_log();
  run_for(*rt, 25s);
  EXPECT_EQ(snap().connection_code.size(), 9u);
  EXPECT_EQ(snap().device_status.kind, DeviceStatus::Kind::Online);
  const int polls = count("GET", "/api/v1/devices/self/offers");
  const int beats = count("POST", "/api/v1/devices/self/heartbeat");
  // The first attempt came before the log was cleared: polls at 2, 4, ..., 24 s
  // and heartbeats at 10 and 20 s.
  EXPECT_GE(polls, 11);
  // Twelve polls are due from 2 to 24 s in steps of 2. One more or less is allowed, because the
  // loop moves in steps of 100 ms.
  EXPECT_LE(polls, 13);
  EXPECT_EQ(beats, 2);
  // The code is fetched once and kept, not asked for again at each poll.
  EXPECT_EQ(count("POST", "/api/v1/guest/code"), 1);
  stop(*rt);
}

TEST_F(CoreService, After503WithRetryAfter20TheNextPollWaitsAtLeast20Seconds) {
  auto rt = guest();
  run_for(*rt, 3s);
  // Scripted after 3 s of normal polling, so the 503 meets a device that is already online.
  service_->script(
      json{{"path", "/api/v1/devices/self/offers"}, {"status", 503}, {"retry_after", "20"}});
  service_->clear_log();
  std::vector<base::MonoTime> polls;
  int seen = 0;
  run_for(*rt, 40s, [&] {
    const int now = count("GET", "/api/v1/devices/self/offers");
    if (now > seen) {
      // The virtual time is noted when the count grows; polls[0] is the refused poll and polls[1]
      // the first one after the wait.
      polls.push_back(clock_.mono_now());
      seen = now;
    }
  });
  ASSERT_GE(polls.size(), 2u);
  EXPECT_GE(polls[1] - polls[0], 20s);
  // Leaves 11 s above Retry-After for the wait the runtime adds and the loop's step.
  EXPECT_LE(polls[1] - polls[0], 31s);
  EXPECT_EQ(snap().device_status.kind, DeviceStatus::Kind::Online);
  stop(*rt);
}

TEST_F(CoreService, AGrantCoveredOfferIsApprovedAutomatically) {
  auto rt = guest();
  ASSERT_TRUE(ls::add_unattended_grant(
      rt->grants, ls::Grant{"c-1", {ls::Capability::ViewScreen}, 1'700'000'000, {}}));
  offer(rt->binding->device_id, "s-1", "c-1", {"view_screen", "control_input"});
  // Longer than the 2 s between polls, so the offer is sure to be seen.
  run_for(*rt, 3s);
  const auto s = wait_for_start();
  EXPECT_EQ(s.request_id, "s-1");
  EXPECT_EQ(s.capabilities, "view_screen");
  EXPECT_TRUE(s.automatic);
  EXPECT_EQ(s.server_origin, service_->https_origin());
  ASSERT_TRUE(snap().host_session);
  EXPECT_EQ(snap().host_session->status_line, std::string(notice::kAutoApproved));
  EXPECT_EQ(snap().host_session->peer_id, "c-1");
  // The same offer is not approved twice.
  run_for(*rt, 5s);
  EXPECT_EQ(workers_.count(), 1u);
  stop(*rt);
}

TEST_F(CoreService, AFilesOnlyOfferIsRefusedOnceWithFileSharingOff) {
  auto rt = guest();
  ls::Settings off;
  off.file_sharing = false;
  app_->set_settings_view(off);
  // With the file rights taken out nothing is left of s-1, so it is refused, while s-2 keeps the
  // screen and stays pending.
  offer(rt->binding->device_id, "s-1", "c-1", {"read_files"});
  offer(rt->binding->device_id, "s-2", "c-2", {"view_screen", "read_files"});
  // Covers several polls, so a refusal repeated at each poll would raise the counts below.
  run_for(*rt, 9s);
  EXPECT_EQ(count("POST", "/api/v1/sessions/s-1/reject"), 1);
  EXPECT_EQ(count("POST", "/api/v1/sessions/s-2/reject"), 0);
  EXPECT_EQ(count_events("request_blocked", "files_off"), 1);
  EXPECT_EQ(snap().agent_notice, std::string(notice::kFileRequestRefused));
  const auto pending = snap().pending_requests;
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].session_id, "s-2");
  EXPECT_EQ(pending[0].capabilities, (std::vector<std::uint8_t>{0}));
  stop(*rt);
}

TEST_F(CoreService, AnEnrolledDeviceThatIsRemovedMovesItsBindingAside) {
  // The invitation's token is the one the Enroll command uses below.
  service_->seed(json{
      {"invitations", {{{"organization_id", "org-1"}, {"name", "Example"}, {"token", "inv_a1"}}}}});
  auto rt = started();
  app_->push_runtime_command(command::Enroll{"inv_a1", true});
  run_runtime_iteration(*rt);
  ASSERT_TRUE(rt->binding);
  EXPECT_EQ(rt->binding->organization_id, "org-1");
  EXPECT_TRUE(has_event("device_enrolled", "ok"));
  ASSERT_TRUE(ls::is_regular_file_nofollow(paths_.folder / "binding.json"));
  run_for(*rt, 3s);
  EXPECT_EQ(snap().device_status.kind, DeviceStatus::Kind::Online);
  // The service no longer knows the device: the poll and the new sign-in
  // both answer 401.
  service_->script(json{{"path", "/api/v1/devices/self/offers"}, {"status", 401}});
  // Both answers are needed: the 401 on the poll leads to a new sign-in, and its 401 shows that
  // the device is gone.
  service_->script(json{{"path", "/api/v1/devices/auth/challenge"}, {"status", 401}});
  run_for(*rt, 3s);
  EXPECT_FALSE(fs::exists(paths_.folder / "binding.json"));
  // The binding is renamed, not deleted, and no longer counts as one.
  EXPECT_TRUE(ls::is_regular_file_nofollow(paths_.folder / "binding.json.removed"));
  EXPECT_TRUE(has_event("device_removed", "ok"));
  EXPECT_EQ(snap().agent_notice, std::string(notice::kDeviceRemoved));
  // It registers as a guest again at the next identity check.
  run_for(*rt, 6s);
  ASSERT_TRUE(rt->binding);
  EXPECT_EQ(rt->binding->organization_id, "desktop_guests");
  stop(*rt);
}

TEST_F(CoreService, A429OnAGuestDeviceBacksOffWithoutSigningInAgain) {
  auto rt = guest();
  run_for(*rt, 3s);
  service_->script(json{{"path", "/api/v1/devices/self/offers"}, {"status", 429}});
  service_->clear_log();
  // Right after the refused poll: unreachable, no new sign-in.
  std::optional<AppSnapshot> refused;
  // 2100 ms is just over one poll interval. The snapshot is taken in the iteration of the refused
  // poll, because the next good poll clears the problem again.
  run_for(*rt, 2100ms, [&] {
    if (!refused && count("GET", "/api/v1/devices/self/offers") == 1) {
      refused = snap();
    }
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->device_status.kind, DeviceStatus::Kind::Problem);
  EXPECT_EQ(refused->agent_notice, std::string(notice::kServerUnreachable));
  // A 429 says nothing about the device's identity, so no new challenge may be asked for.
  EXPECT_EQ(count("POST", "/api/v1/devices/auth/challenge"), 0);
  // The next poll, within the first back-off step, succeeds again.
  EXPECT_GE(count("GET", "/api/v1/devices/self/offers"), 2);
  EXPECT_EQ(snap().device_status.kind, DeviceStatus::Kind::Online);
  stop(*rt);
}

TEST_F(CoreService, DecliningARequestTheServiceNoLongerKnowsSaysItIsNoLongerValid) {
  auto rt = guest();
  run_for(*rt, 1s);
  offer(rt->binding->device_id, "s-1", "c-1", {"view_screen"});
  run_for(*rt, 3s);
  ASSERT_EQ(snap().pending_requests.size(), 1u);
  // The service knows s-1, so one refusal is sent and the request leaves the list.
  ASSERT_TRUE(handle_runtime_command(*rt, command::DeclineRequest{"s-1"}));
  EXPECT_EQ(count("POST", "/api/v1/sessions/s-1/reject"), 1);
  EXPECT_TRUE(snap().pending_requests.empty());
  // An id the service does not know still counts as handled; the person only gets the notice.
  ASSERT_TRUE(handle_runtime_command(*rt, command::DeclineRequest{"s-unknown"}));
  EXPECT_EQ(snap().agent_notice, std::string(notice::kNoLongerValid));
  stop(*rt);
}

// --- The shared state under concurrent writers ---

TEST(CoreSharedState, SnapshotsStayWholeWhileThreadsWrite) {
  testing::TempDir dir("ostrel-core-stress");
  auto app = std::make_shared<AppShared>((dir / "client").string());
  // Atomic because the repaint hook is called from all the writer threads.
  std::atomic<int> repaints{0};
  app->set_repaint_hook([&] { repaints.fetch_add(1); });
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      app->begin_host_session(HostSessionStart{
          "s-" + std::to_string(i), "alice", "Alice", std::nullopt, {0, 1, 4}, {5}, std::nullopt});
      bool changed = false;
      // Switches right 1 off while the session runs. Rights 0 and 4 stay, so the reader's check
      // that granted is not empty still holds.
      app->set_capability_enabled("s-" + std::to_string(i), 1, false, changed);
      app->host_session_ended(std::nullopt, false);
    }
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      app->set_agent_notice("notice " + std::to_string(i));
      // Pushed and popped in the same pass, so the queue does not grow over 2000 passes.
      app->push_runtime_command(command::StopSession{});
      (void)app->pop_runtime_command();
    }
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      app->set_pending_requests({PendingRequest{}});
      app->clear_pending_requests();
    }
  });
  int snapshots = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const auto s = snapshot_app_state(*app);
      if (s.host_session) {
        // A session is never seen half-made.
        EXPECT_EQ(s.host_session->peer_id, "alice");
        EXPECT_FALSE(s.host_session->granted.empty());
      }
      // The limit must hold in each snapshot, not only at the end.
      EXPECT_LE(s.session_history.size(), kSessionHistoryLimit);
      ++snapshots;
    }
  });
  for (auto& w : writers) {
    w.join();
  }
  // Set only after the writers have joined, so the reader takes snapshots for as long as they
  // write.
  done.store(true);
  reader.join();
  EXPECT_GT(snapshots, 0);
  // 2000 sessions have ended by now, so the history must be exactly full.
  EXPECT_EQ(snapshot_app_state(*app).session_history.size(), kSessionHistoryLimit);
  // The floor is 6000: at least one repaint for each of the 2000 passes of the three writers.
  EXPECT_GE(repaints.load(), 3 * 2000);
}

// --- One desktop program per user ---

TEST(CoreInstance, ASecondStartBringsTheRunningOneForwardUntilItStops) {
  testing::TempDir dir("ostrel-core-instance");
  const fs::path folder = dir / "run";
  // The first argument says whether to ask a running program to show itself, and the time limits
  // the wait for its answer.
  auto first = acquire_desktop_instance(true, 1s, folder);
  ASSERT_EQ(first.kind, InstanceStart::Kind::Primary);
  ASSERT_TRUE(first.channel);
  // Only the owner may enter the folder through which the two programs meet.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  auto app = std::make_shared<AppShared>((dir / "client").string());
  std::atomic<int> repaints{0};
  app->set_repaint_hook([&] { repaints.fetch_add(1); });
  std::atomic<bool> quit{false};
  // The channel moves into the thread's lambda, so it lives as long as the listener. The lambda is
  // mutable because it moves the channel on.
  std::thread listener([&, channel = std::move(*first.channel)]() mutable {
    run_instance_show_listener(std::move(channel), app, &quit);
  });
  (void)take_show_requested();
  EXPECT_EQ(acquire_desktop_instance(true, 3s, folder).kind, InstanceStart::Kind::Shown);
  // Taking the request also clears it. An earlier one was taken just before the second start, so
  // this one comes from that start.
  EXPECT_TRUE(take_show_requested());
  EXPECT_GE(repaints.load(), 1);
  // A background start does not ask.
  EXPECT_EQ(acquire_desktop_instance(false, 1s, folder).kind, InstanceStart::Kind::Running);
  // Once the program stops, a second start is no longer answered.
  app->request_stop();
  // The listener still holds its guard, so the folder is not free, but it no longer answers; the
  // result is NoAnswer and not Primary.
  EXPECT_EQ(acquire_desktop_instance(true, 1500ms, folder).kind, InstanceStart::Kind::NoAnswer);
  EXPECT_FALSE(take_show_requested());
  // The stop request alone does not end the listener. The flag does, and the join makes sure that
  // the channel is gone before the next start.
  quit.store(true);
  listener.join();
  // The guard went with the listener: the next start runs.
  EXPECT_EQ(acquire_desktop_instance(true, 1s, folder).kind, InstanceStart::Kind::Primary);
}

}  // namespace
}  // namespace ostrel::agent
