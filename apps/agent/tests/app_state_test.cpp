/*
 * Checks the shared state between the agent's threads and its GUI by publishing through
 * AppShared's setters, counting calls of the repaint hooks and reading the result back with a
 * snapshot. Most tests use a fixture whose hook counts repaints; the last three build an AppShared
 * of their own, two of them on a hand-driven clock. The step tables are sequences, not independent
 * cases: a row's expected count holds only after the rows above it have run. Several tests break
 * the lock on purpose and clear it again before reading, or before they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/app_shared.hpp"
#include "core/notice_texts.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/local_stores/trust_actions.hpp"
#include "ostrel/platform/private_files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

namespace ls = local_stores;

// Gives 43 characters, the length of 32 bytes in unpadded base64: 42 characters carry 252 bits and
// the last one the remaining 4, so an 'A' there leaves no stray bits. Different letters give
// different keys.
std::string key(char c) {
  return std::string(42, c) + "A";
}

// Member order matters: app_ is built from a path inside dir_, so dir_ must be constructed first,
// and it is destroyed after app_.
class AppStateTest : public ::testing::Test {
 protected:
  // app_ gets its path before the folder exists; the body then creates it, ahead of the first use
  // by a test. XDG_CONFIG_HOME is pointed into the same temporary directory so that lookups
  // through it stay out of the user's own configuration.
  AppStateTest() : app_((dir_ / "client").string()) {
    EXPECT_TRUE(platform::create_private_dir(folder()));
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    app_.set_repaint_hook([this] { ++repaints_; });
  }
  // Must name the same directory that app_ was given, because the trust actions take the folder as
  // an argument of their own beside app_.
  std::filesystem::path folder() const { return dir_ / "client"; }
  testing::TempDir dir_{"ostrel-appstate"};
  AppShared app_;
  int repaints_ = 0;
};

TEST_F(AppStateTest, PublishesAndRepaintsAlsoWhenTheLockIsBroken) {
  app_.set_agent_notice("hello");
  EXPECT_EQ(snapshot_app_state(app_).agent_notice, "hello");
  EXPECT_EQ(repaints_, 1);
  try {
    // The exception leaves the block while guard is alive, so the unwinding releases the lock in
    // the middle of a failure, and that marks it broken until clear_poison().
    auto guard = app_.state().lock();
    throw std::runtime_error("a thread failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // With the lock broken the text is not stored, yet the hook still runs, taking the count from 1
  // to 2. After clear_poison() the snapshot shows the older "hello".
  app_.set_agent_notice("lost");
  EXPECT_EQ(repaints_, 2);
  app_.state().clear_poison();
  EXPECT_EQ(snapshot_app_state(app_).agent_notice, "hello");
}

TEST_F(AppStateTest, PauseAndResumeRightsOfTheRunningSession) {
  app_.begin_host_session(
      HostSessionView{"s1", "alice", "Alice", {}, {0, 1, 4}, std::nullopt, std::nullopt});
  // Of the session's rights 0, 1 and 4, only 1 ends up paused: 4 is also in the second list, and 0
  // is not reported as paused although the second list lacks it.
  app_.pause_capabilities({0, 1, 4}, {4}, false);
  EXPECT_EQ(snapshot_app_state(app_).host_session->paused, (std::vector<std::uint8_t>{1}));
  // The call with true empties the paused list. The 6 is not among the session's rights, and it
  // leaves no trace there.
  app_.pause_capabilities({4}, {1, 4, 6}, true);
  EXPECT_TRUE(snapshot_app_state(app_).host_session->paused.empty());
}

TEST_F(AppStateTest, ChangedKeyQuestionThroughTheSharedState) {
  // A fixed server time makes the prompt's deadline exact: 1000 + 75 = 1075 is checked below.
  ls::set_server_clock([] { return std::optional<std::uint64_t>(1000); });
  base::ManualClock clock;
  app_.begin_host_session(
      HostSessionView{"peer-1", "ctl", "", {}, {0}, std::nullopt, std::nullopt});
  // The slot lives outside the lambda because it carries the question from one check to the next;
  // a fresh slot for each call would lose what the earlier check had begun.
  ls::KeyChangeSlot slot;
  slot.folder = folder();
  const ls::PeerContext ctx{"https://svc", "org", "ctl", "dev", key('H')};
  // The id is the one the session was begun with above, and the answer to the prompt further down
  // names it again.
  const ls::SessionLink link{&app_, "peer-1"};
  auto check = [&](const std::string& k) {
    return ls::verify_supporter_key(slot, ctx,
                                    ls::DevkeyProof{ls::DevkeyProof::State::Valid, k, "sd"}, link,
                                    std::nullopt, clock)
        .kind;
  };
  // The first key seen for this device goes through without a question and is remembered, so the
  // device list then holds one entry.
  EXPECT_EQ(check(key('a')), ls::SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(snapshot_app_state(app_).supporter_key_state, ls::kKeyNew);
  ASSERT_EQ(snapshot_app_state(app_).known_devices.size(), 1u);
  // A different key for the same device does not go through: the check asks to wait, a prompt
  // appears in the shared state, and the key's state is unknown until it is answered.
  EXPECT_EQ(check(key('b')), ls::SupporterKeyCheck::Kind::Wait);
  auto st = snapshot_app_state(app_);
  ASSERT_TRUE(st.key_prompt);
  EXPECT_EQ(st.key_prompt->deadline, 1075u);
  EXPECT_EQ(st.supporter_key_state, ls::kKeyUnknown);
  ASSERT_TRUE(ls::apply_device_trust_action(app_, folder(), ls::AnswerKeyPrompt{"peer-1", 1}));
  // The same call that had to wait now proceeds, because the answer was given in between. The
  // prompt is gone and the key counts as new.
  EXPECT_EQ(check(key('b')), ls::SupporterKeyCheck::Kind::Proceed);
  st = snapshot_app_state(app_);
  EXPECT_FALSE(st.key_prompt);
  EXPECT_EQ(st.supporter_key_state, ls::kKeyNew);
  ASSERT_TRUE(ls::apply_device_trust_action(app_, folder(), ls::SetAcceptRequests{false}));
  EXPECT_FALSE(snapshot_app_state(app_).accept_requests);
  // The clock is set through a free function, not through app_, so the fixture's end does not undo
  // it.
  ls::set_server_clock({});
}

// The runtime publishes the clock and the two documents' presence every
// iteration; the GUI is woken only by a change of one of them.
TEST_F(AppStateTest, TheClockAndDocumentsRepaintOnlyWhenTheyChange) {
  std::uint64_t now = 5000;
  // The lambda refers to the local variable now, which lets a step move the time; it must
  // therefore be removed before this test returns.
  ls::set_server_clock([&now] { return std::optional<std::uint64_t>(now); });
  const auto trust = dir_ / "lease-trust.json";
  const auto network = dir_ / "network.json";
  struct Step {
    const char* what;
    std::function<void()> before;
    int repaints;
  };
  // Eight publishes give five repaints in all. Each row changes at most one of the three published
  // values, so a wrong count points to that value.
  const std::vector<Step> steps = {
      {"first publish", [] {}, 1},
      {"nothing changed", [] {}, 0},
      {"the clock moved", [&] { now = 5001; }, 1},
      {"the clock again the same", [] {}, 0},
      {"the trust document came", [&] { std::ofstream(trust) << "{}"; }, 1},
      {"the network document came", [&] { std::ofstream(network) << "{}"; }, 1},
      {"both stay", [] {}, 0},
      {"the trust document went", [&] { std::filesystem::remove(trust); }, 1},
  };
  for (const Step& s : steps) {
    s.before();
    // Taken after the step's preparation and just before the publish, so that the difference
    // counts this one publish alone.
    const int before = repaints_;
    app_.set_clock_and_documents(trust, network);
    EXPECT_EQ(repaints_ - before, s.repaints) << s.what;
  }
  const auto snap = snapshot_app_state(app_);
  EXPECT_EQ(snap.server_time, 5001u);
  EXPECT_FALSE(snap.lease_trust_present);
  EXPECT_TRUE(snap.network_profile_present);
  // A broken lock still wakes the GUI, as every change does.
  try {
    auto guard = app_.state().lock();
    throw std::runtime_error("a thread failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const int before = repaints_;
  // The same values would cause no repaint with a working lock. With a broken one the call
  // repaints anyway, so the count rises by one.
  app_.set_clock_and_documents(trust, network);
  EXPECT_EQ(repaints_ - before, 1);
  app_.state().clear_poison();
  ls::set_server_clock({});
}

// The runtime publishes the service status, the pending requests and the
// block targets every round; a publish that leaves the state as it was
// wakes nobody, and every change still wakes the GUI.
TEST_F(AppStateTest, RoundPublishesRepaintOnlyWhenTheStateChanged) {
  PendingRequest request;
  request.session_id = "s1";
  request.controller_id = "c1";
  const std::vector<DisplayEntry> one_display = {{7, 0, 1280, 720}};
  const auto status = [this](std::uint8_t registered, bool needs_attention) {
    app_.set_host_service_status({{0, 2}, {1, 2}}, registered, false, needs_attention);
  };
  // Leaving displays out passes nullopt, which means "no news" and not "no displays": the later
  // pending({}) calls leave one_display in the state, as the final snapshot shows.
  const auto pending = [this](std::vector<PendingRequest> list,
                              std::optional<std::vector<DisplayEntry>> displays = std::nullopt) {
    app_.set_pending_requests(std::move(list), std::move(displays));
  };
  // An empty name stands for an empty list, so targets("") publishes no target at all.
  const auto targets = [this](std::string name) {
    std::vector<ls::BlockTarget> list;
    if (!name.empty()) {
      list.push_back({"s1", key('a'), std::move(name)});
    }
    app_.set_block_targets(std::move(list));
  };
  struct Step {
    const char* what;
    std::function<void()> publish;
    int repaints;
  };
  // Two rows are easy to misread. The first empty list repaints although no request came, since it
  // also puts the device online, and a list with a request repaints even when it is the same as
  // before; only the repeated empty list is quiet.
  const std::vector<Step> steps = {
      {"first service status", [&] { status(1, false); }, 1},
      {"the same service status", [&] { status(1, false); }, 0},
      {"the service needs attention", [&] { status(1, true); }, 1},
      {"the service is not registered", [&] { status(0, true); }, 1},
      {"the same again", [&] { status(0, true); }, 0},
      {"first empty list: the device goes online", [&] { pending({}); }, 1},
      {"an empty list again", [&] { pending({}); }, 0},
      {"a request came", [&] { pending({request}); }, 1},
      {"the request is listed again", [&] { pending({request}); }, 1},
      {"the request went", [&] { pending({}); }, 1},
      {"the displays came", [&] { pending({}, one_display); }, 1},
      {"the same displays", [&] { pending({}, one_display); }, 0},
      {"the service was unreachable",
       [&] { app_.set_agent_notice(std::string(notice::kServerUnreachable)); }, 1},
      {"the list clears the notice", [&] { pending({}); }, 1},
      {"no block targets", [&] { targets(""); }, 0},
      {"a block target", [&] { targets("Bob"); }, 1},
      {"the same target", [&] { targets("Bob"); }, 0},
      {"another name", [&] { targets("Rob"); }, 1},
      {"none again", [&] { targets(""); }, 1},
  };
  for (const Step& s : steps) {
    const int before = repaints_;
    s.publish();
    EXPECT_EQ(repaints_ - before, s.repaints) << s.what;
  }
  const auto snap = snapshot_app_state(app_);
  EXPECT_EQ(snap.service_registered, 0);
  EXPECT_TRUE(snap.service_needs_attention);
  EXPECT_EQ(snap.displays, one_display);
  EXPECT_TRUE(snap.pending_requests.empty());
  EXPECT_FALSE(snap.agent_notice.has_value());
  EXPECT_TRUE(snap.blocked_list.empty());
  // A broken lock still wakes the GUI, as every change does.
  try {
    auto guard = app_.state().lock();
    throw std::runtime_error("a thread failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // These three publishes repeat the final state and would wake nobody with a working lock; with
  // it broken each one repaints, hence 3.
  const int before = repaints_;
  status(0, true);
  pending({});
  targets("");
  EXPECT_EQ(repaints_ - before, 3);
  app_.state().clear_poison();
}

// The hosted session's table is copied for the GUI once, not at every
// snapshot; a change made through the host's transfer session's own
// observer (which replaces the shared state's and repaints it) shows at the
// next one.
TEST_F(AppStateTest, SnapshotsCopyTheHostedTableOnlyAfterItChanged) {
  namespace ft = file_transfer;
  auto app = std::make_shared<AppShared>(folder().string());
  auto table = std::make_shared<ft::TransferTable>();
  // Finished rows only, so that clearing the finished ones later empties the whole table.
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "small-" + std::to_string(i) + ".bin";
    ft::transfer_table_upsert_completed(*table, "k" + std::to_string(i), name,
                                        ft::Direction::Incoming, 4096, name);
  }
  app->attach_transfer_table(AppShared::AttachedTable{table, 0});
  // The app holds the table and the table holds its observer, so a shared pointer to the app in
  // the observer would close a cycle and keep both alive.
  std::weak_ptr<AppShared> weak = app;
  ft::transfer_table_set_observer(*table, [weak] {
    if (auto shown = weak.lock()) {
      shown->request_repaint();
    }
  });
  // Read after attaching, so that only copies made by the snapshots below are counted.
  const std::uint64_t before = app->transfer_copies_taken();
  std::size_t rows = 0;
  for (int frame = 0; frame < 20; ++frame) {
    rows = app->snapshot().transfers.rows.size();
  }
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(app->transfer_copies_taken() - before, 1u) << "20 snapshots of an unchanged table";
  // One change to the table costs one more copy, 2 in all, even though the new copy has no rows.
  ft::transfer_table_clear_finished(*table);
  EXPECT_TRUE(app->snapshot().transfers.rows.empty());
  EXPECT_EQ(app->transfer_copies_taken() - before, 2u);
  app->attach_transfer_table(std::nullopt);
  EXPECT_TRUE(app->snapshot().transfers.rows.empty());
}

// A transfer's outcome as the agent's notice is drawn in the frame a
// quarter of a second ahead, with a batch's rows (each file of a batch
// ends with one); without the hook for later frames, at once.
TEST_F(AppStateTest, ATransfersOutcomeNoticeIsDrawnInTheSoonFrame) {
  using namespace std::chrono_literals;
  base::ManualClock clock;
  auto app = std::make_shared<AppShared>(folder().string(), clock);
  int at_once = 0;
  std::vector<double> later;
  app->set_repaint_hook([&] { ++at_once; });
  app->set_repaint_after_hook([&](double s) { later.push_back(s); });
  // The notices go out at 0, 5, ... 195 ms. The first asks for a frame at 250 ms and the other 39
  // fall before it, so they ask for nothing more.
  for (int i = 0; i < 40; ++i) {
    app->set_transfer_outcome_notice("f" + std::to_string(i) + ".bin alındı");
    clock.advance(5ms);
  }
  EXPECT_EQ(at_once, 0);
  EXPECT_EQ(later, std::vector<double>{0.25}) << "forty notices in 0.2 s: one frame";
  // The loop left the clock at 200 ms, so this reaches 250 ms exactly, the instant the first frame
  // is due; the next notice must ask for a new one.
  clock.advance(50ms);
  app->set_transfer_outcome_notice("f40.bin alındı");
  EXPECT_EQ(later.size(), 2u) << "once that frame is due, the next";
  const auto shown = app->snapshot();
  EXPECT_EQ(shown.agent_notice, "f40.bin alındı");
  app->set_repaint_after_hook({});
  // The second frame was due at 500 ms and the clock now goes to 550 ms, so no outstanding frame
  // can take in the next notice. With the later hook empty, it goes to the immediate one.
  clock.advance(300ms);
  app->set_transfer_outcome_notice("g.bin alındı");
  EXPECT_EQ(at_once, 1);
}

// The host's window draws a batch of many small files a few times a
// second: the batch's first row and its end at once, the rows between and
// the progress in the frame a quarter of a second ahead; the peer thread
// hears of every change, and the next snapshot shows each.
TEST_F(AppStateTest, TheHostsWindowDrawsABatchAFewTimesASecondItsStartAndEndAtOnce) {
  using namespace std::chrono_literals;
  namespace ft = file_transfer;
  constexpr auto kIn = ft::Direction::Incoming;
  struct Step {
    const char* what;
    std::function<void(ft::TransferTable&, base::MonoTime)> change;
    std::chrono::milliseconds after;  // the clock's advance before it
    int at_once;                      // frames asked for at once, all told
    std::size_t soon;                 // frames asked for later, all told
  };
  // On the clock: f0 is offered at 0 ms, at once; f1 at 1 ms asks for a frame due at 251 ms; the
  // changes at 2 and 3 ms fall before it. The one at 253 ms is past it and asks for the second. At
  // 254 and 255 ms f1 is the only unfinished file, so its start and its end are drawn at once.
  const std::vector<Step> steps = {
      {"the first file offered",
       [](ft::TransferTable& t, base::MonoTime) {
         ft::transfer_table_upsert_offer(t, "f0", "f0.bin", kIn, 4096, false);
       },
       0ms, 1, 0},
      {"the second file offered",
       [](ft::TransferTable& t, base::MonoTime) {
         ft::transfer_table_upsert_offer(t, "f1", "f1.bin", kIn, 4096, false);
       },
       1ms, 1, 1},
      {"the first starts",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_transferring(t, "f0", 4096, 0, now);
       },
       1ms, 1, 1},
      {"its bytes",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_record_progress(t, "f0", 4096, now);
       },
       1ms, 1, 1},
      {"the first placed, a quarter second on: the next frame",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_completed(t, "f0", 4096, now, "f0.bin");
       },
       250ms, 1, 2},
      {"the last, alone, starts: at once",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_transferring(t, "f1", 4096, 0, now);
       },
       1ms, 2, 2},
      {"the last placed: at once",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_completed(t, "f1", 4096, now, "f1.bin");
       },
       1ms, 3, 2},
  };
  base::ManualClock clock;
  auto app = std::make_shared<AppShared>(folder().string(), clock);
  int at_once = 0;
  std::vector<double> later;
  app->set_repaint_hook([&] { ++at_once; });
  app->set_repaint_after_hook([&](double s) { later.push_back(s); });
  auto table = std::make_shared<ft::TransferTable>();
  app->attach_transfer_table(AppShared::AttachedTable{table, 0});
  int rung = 0;
  observe_transfer_table(*table, app, [&] { ++rung; });
  // Attaching and observing may already have asked for frames, so the immediate count is measured
  // from here.
  const int before = at_once;
  for (const Step& k : steps) {
    SCOPED_TRACE(k.what);
    clock.advance(k.after);
    const int rung_before = rung;
    k.change(*table, clock.mono_now());
    EXPECT_EQ(at_once - before, k.at_once);
    EXPECT_EQ(later.size(), k.soon);
    EXPECT_EQ(rung, rung_before + 1) << "the peer thread hears of every change";
    // Compared after every step, also where no new frame was asked for: delaying a frame must not
    // delay the data a snapshot returns.
    EXPECT_EQ(app->snapshot().transfers, ft::snapshot_transfers(*table, false))
        << "the next frame shows it";
  }
  EXPECT_EQ(later, std::vector<double>(later.size(), 0.25));
}

}  // namespace
}  // namespace ostrel::agent
