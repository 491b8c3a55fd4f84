#include "ostrel/file-transfer/transfer_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ostrel::file_transfer {
namespace {

using namespace std::chrono_literals;
using P = TransferPhase;
using N = TransferNote;

struct Fixture {
  TransferTable table;
  base::ManualClock clock;
  int observed = 0;
  Fixture() {
    transfer_table_set_observer(table, [this] { ++observed; });
  }
  base::MonoTime now() const { return clock.mono_now(); }
  TransferRow row(std::string_view key) {
    for (const TransferRow& r : snapshot_transfer_state(table).rows) {
      if (r.key == key) {
        return r;
      }
    }
    ADD_FAILURE() << "no row " << key;
    return {};
  }
  void add(std::string_view key, std::uint64_t size = 1000000) {
    transfer_table_upsert_enqueued(table, key, std::string(key) + ".bin", Direction::Outgoing,
                                   size);
  }
};

TEST(TransferTable, NewRowsAndUnknownKeys) {
  const TransferRow r = transfer_row_new("k", "a.txt", Direction::Incoming, 5);
  EXPECT_EQ(r.phase, P::Waiting);
  EXPECT_EQ(r.note, N::None);
  EXPECT_EQ(r.failure, FailCode::None);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.rate, 0);
  EXPECT_FALSE(r.eta || r.sample_at || r.started_at || r.saved_as);

  Fixture f;
  f.add("a");
  const TransferState before = snapshot_transfer_state(f.table);
  const int calls = f.observed;
  transfer_table_mark_paused(f.table, "missing");
  transfer_table_record_progress(f.table, "missing", 5, f.now());
  transfer_table_rekey(f.table, "missing", "x");
  EXPECT_EQ(snapshot_transfer_state(f.table), before);
  EXPECT_EQ(f.observed, calls + 3);
}

TEST(TransferTable, RateAndTimeLeftOnAVirtualClock) {
  Fixture f;
  f.add("a", 100000000);
  transfer_table_mark_transferring(f.table, "a", 100000000, 0, f.now());
  TransferRow r = f.row("a");
  EXPECT_EQ(r.phase, P::Transferring);
  EXPECT_EQ(r.started_at, f.now());
  EXPECT_EQ(r.sample_at, f.now());
  EXPECT_EQ(r.note, N::None);  // from offset 0: not resumed

  // Less than 0.25 s later: done moves, the sample and the rate do not.
  f.clock.advance(200ms);
  transfer_table_record_progress(f.table, "a", 500000, f.now());
  r = f.row("a");
  EXPECT_EQ(r.done, 500000u);
  EXPECT_EQ(r.rate, 0);
  EXPECT_EQ(r.sample_bytes, 0u);
  EXPECT_FALSE(r.eta);

  // 0.5 s after the start: 1 MB in 0.5 s, the average since the start
  // (less than the three seconds of smoothing have passed).
  f.clock.advance(300ms);
  transfer_table_record_progress(f.table, "a", 1000000, f.now());
  r = f.row("a");
  EXPECT_DOUBLE_EQ(r.rate, 2000000.0);
  EXPECT_EQ(r.sample_bytes, 1000000u);
  EXPECT_FALSE(r.eta) << "no time left in the first second";

  // After the first second the time left appears: ceil((size - done) / rate).
  f.clock.advance(500ms);
  transfer_table_record_progress(f.table, "a", 3000000, f.now());
  r = f.row("a");
  EXPECT_DOUBLE_EQ(r.rate, 3000000.0);
  ASSERT_TRUE(r.eta);
  EXPECT_EQ(*r.eta, 33u);

  // From three seconds on a sample is blended in with 1 - e^(-t/3).
  f.clock.advance(2s);
  transfer_table_record_progress(f.table, "a", 9000000, f.now());
  EXPECT_DOUBLE_EQ(f.row("a").rate, 3000000.0);
  f.clock.advance(500ms);
  transfer_table_record_progress(f.table, "a", 9500000, f.now());
  const double alpha = 1 - std::exp(-0.5 / 3);
  EXPECT_DOUBLE_EQ(f.row("a").rate, 3000000.0 + alpha * (1000000.0 - 3000000.0));

  // Done never passes the size; a progress in another phase has no time left.
  f.clock.advance(1s);
  transfer_table_record_progress(f.table, "a", 200000000, f.now());
  EXPECT_EQ(f.row("a").done, 100000000u);
  transfer_table_mark_verifying(f.table, "a");
  f.clock.advance(1s);
  transfer_table_record_progress(f.table, "a", 100000000, f.now());
  EXPECT_FALSE(f.row("a").eta);

  // Below 1000 B/s there is no time left.
  f.add("slow", 1000000);
  transfer_table_mark_transferring(f.table, "slow", 1000000, 0, f.now());
  for (int i = 1; i <= 10; ++i) {
    f.clock.advance(1s);
    transfer_table_record_progress(f.table, "slow", 500u * i, f.now());
  }
  EXPECT_LT(f.row("slow").rate, 1000);
  EXPECT_FALSE(f.row("slow").eta);

  // A row without a sample only takes one on its first progress.
  f.add("fresh", 1000);
  transfer_table_record_progress(f.table, "fresh", 10, f.now());
  EXPECT_EQ(f.row("fresh").sample_at, f.now());
  EXPECT_EQ(f.row("fresh").sample_bytes, 10u);
  EXPECT_EQ(f.row("fresh").rate, 0);
  // A clock read earlier than the sample counts as no time passed.
  transfer_table_record_progress(f.table, "fresh", 20, f.now() - 10s);
  EXPECT_EQ(f.row("fresh").rate, 0);
  EXPECT_EQ(f.row("fresh").done, 20u);
}

// A fast file's shown rate from its first sample on: the average since the
// start while the smoothing's three seconds have not passed. Smoothed from
// nothing, a 64 MiB file at about 140 MiB/s showed some 10 MB/s and seconds
// left where a fraction of one was.
TEST(TransferTable, TheRateBeforeThreeSecondsIsTheAverageSinceTheStart) {
  constexpr double kMiB = 1024.0 * 1024.0;
  struct Case {
    const char* what;
    double bytes_per_second;
    std::uint64_t offset;  // a resumed transfer starts from its verified part
    std::chrono::milliseconds step;
    int samples;
  };
  const std::vector<Case> cases = {
      {"64 MiB at 140 MiB/s", 140 * kMiB, 0, 250ms, 1},
      {"a second at 126 MiB/s", 126 * kMiB, 0, 250ms, 4},
      {"resumed at 40 MiB/s", 40 * kMiB, 512 * 1024 * 1024, 300ms, 9},
      {"slow, 2 kB/s for 2.8 s", 2000, 0, 700ms, 4},
  };
  for (const Case& c : cases) {
    Fixture f;
    const std::uint64_t size = 1ull << 40;
    f.add("a", size);
    transfer_table_mark_transferring(f.table, "a", size, c.offset, f.now());
    for (int i = 1; i <= c.samples; ++i) {
      f.clock.advance(c.step);
      const double seconds = std::chrono::duration<double>(c.step).count() * i;
      const auto done = c.offset + static_cast<std::uint64_t>(c.bytes_per_second * seconds);
      transfer_table_record_progress(f.table, "a", done, f.now());
      const TransferRow r = f.row("a");
      // Within a byte of the bytes done.
      EXPECT_NEAR(r.rate, c.bytes_per_second, 1.5 / seconds) << c.what << ", " << i;
      if (seconds >= 1.0 && r.rate >= 1000.0) {
        ASSERT_TRUE(r.eta) << c.what;
        EXPECT_EQ(*r.eta,
                  static_cast<std::uint64_t>(std::ceil(static_cast<double>(size - done) / r.rate)))
            << c.what;
      }
    }
  }
  // The reported file, 64 MiB at 140 MiB/s: after its first quarter second
  // it shows its whole speed, and no time left in its first second.
  Fixture f;
  f.add("b", 64ull << 20);
  transfer_table_mark_transferring(f.table, "b", 64ull << 20, 0, f.now());
  f.clock.advance(250ms);
  transfer_table_record_progress(f.table, "b", static_cast<std::uint64_t>(35 * kMiB), f.now());
  EXPECT_NEAR(f.row("b").rate, 140 * kMiB, 1.0);
  EXPECT_FALSE(f.row("b").eta);
}

TEST(TransferTable, PruningAt2000Rows) {
  Fixture f;
  for (int i = 0; i < 2000; ++i) {
    f.add("k" + std::to_string(i));
  }
  transfer_table_mark_failed(f.table, "k0", false, FailCode::Io);
  transfer_table_mark_transferring(f.table, "k1", 10, 0, f.now());
  transfer_table_mark_completed(f.table, "k2", 10, f.now(), "k2.bin");
  transfer_table_mark_cancelled(f.table, "k5");
  f.add("new");
  TransferState s = snapshot_transfer_state(f.table);
  ASSERT_EQ(s.rows.size(), 2000u);
  EXPECT_EQ(s.rows[0].key, "k0");
  EXPECT_EQ(s.rows[1].key, "k1");
  EXPECT_EQ(s.rows[2].key, "k3");  // the oldest completed row went
  EXPECT_EQ(s.rows.back().key, "new");
  f.add("newer");
  s = snapshot_transfer_state(f.table);
  ASSERT_EQ(s.rows.size(), 2000u);
  EXPECT_EQ(s.rows[4].key, "k6");  // then the cancelled one

  // With only failed, waiting and transferring rows the table grows.
  f.add("more");
  EXPECT_EQ(snapshot_transfer_state(f.table).rows.size(), 2001u);
  // Updating an existing row never prunes.
  f.add("k0");
  EXPECT_EQ(snapshot_transfer_state(f.table).rows.size(), 2001u);
}

TEST(TransferTable, Upserts) {
  Fixture f;
  // A queued entry restored paused with its progress and no-space remark.
  transfer_table_upsert(f.table, "q", "q.bin", Direction::Outgoing, 100, P::Paused, f.now(),
                        EntryProgress{100, 40, true});
  TransferRow r = f.row("q");
  EXPECT_EQ(r.phase, P::Paused);
  EXPECT_EQ(r.done, 40u);
  EXPECT_EQ(r.note, N::NoSpace);
  EXPECT_EQ(r.direction, Direction::Outgoing);

  // Size never drops below done; the name follows; the direction stays.
  transfer_table_upsert_offer(f.table, "q", "renamed.bin", Direction::Incoming, 10, false);
  r = f.row("q");
  EXPECT_EQ(r.size, 40u);
  EXPECT_EQ(r.name, "renamed.bin");
  EXPECT_EQ(r.direction, Direction::Outgoing);
  EXPECT_EQ(r.phase, P::Waiting);
  EXPECT_EQ(r.note, N::None);
  EXPECT_EQ(r.done, 40u);

  // An offer for a completed row starts it over; a held offer is paused.
  transfer_table_mark_completed(f.table, "q", 40, f.now(), "renamed.bin");
  transfer_table_upsert_offer(f.table, "q", "renamed.bin", Direction::Incoming, 50, true);
  r = f.row("q");
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.phase, P::Paused);
  EXPECT_EQ(r.size, 50u);

  transfer_table_upsert_completed(f.table, "c", "c.bin", Direction::Incoming, 9, "c (2).bin");
  r = f.row("c");
  EXPECT_EQ(r.phase, P::Completed);
  EXPECT_EQ(r.note, N::ResumedCompleted);
  EXPECT_EQ(r.saved_as, "c (2).bin");
  EXPECT_EQ(r.direction, Direction::Incoming);

  transfer_table_set_done(f.table, "q", 30, true);
  transfer_table_upsert_enqueued(f.table, "q", "q.bin", Direction::Outgoing, 70);
  r = f.row("q");
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.note, N::None);
  EXPECT_EQ(r.phase, P::Waiting);
}

TEST(TransferTable, RowUpdates) {
  Fixture f;
  f.add("a", 100);
  transfer_table_mark_transferring_from(f.table, "a", 30, f.now());
  TransferRow r = f.row("a");
  EXPECT_EQ(r.phase, P::Transferring);
  EXPECT_EQ(r.done, 30u);
  EXPECT_EQ(r.note, N::Resumed);

  transfer_table_mark_failed(f.table, "a", true, FailCode::NoSpace);
  r = f.row("a");
  EXPECT_EQ(r.phase, P::Paused);
  EXPECT_EQ(r.note, N::NoSpace);
  EXPECT_EQ(r.failure, FailCode::None);

  transfer_table_mark_failed(f.table, "a", false, FailCode::Integrity);
  r = f.row("a");
  EXPECT_EQ(r.phase, P::Failed);
  EXPECT_EQ(r.failure, FailCode::Integrity);
  EXPECT_EQ(r.note, N::NoSpace);  // unchanged by a failure

  // Back to transferring clears the failure and the no-space remark.
  transfer_table_set_phase(f.table, "a", P::Transferring, f.now());
  r = f.row("a");
  EXPECT_EQ(r.failure, FailCode::None);
  EXPECT_EQ(r.note, N::None);

  transfer_table_mark_paused_at(f.table, "a", 500);
  EXPECT_EQ(f.row("a").done, 100u);
  EXPECT_EQ(f.row("a").phase, P::Paused);
  transfer_table_mark_waiting(f.table, "a");
  EXPECT_EQ(f.row("a").phase, P::Waiting);
  transfer_table_mark_pausing(f.table, "a");
  EXPECT_EQ(f.row("a").phase, P::Pausing);
  transfer_table_set_size(f.table, "a", 120);
  EXPECT_EQ(f.row("a").size, 120u);
  EXPECT_EQ(f.row("a").note, N::None);
  transfer_table_mark_direction_refused(f.table, "a");
  EXPECT_EQ(f.row("a").note, N::DirectionRefused);

  transfer_table_reset_cancelled(f.table, "a");
  r = f.row("a");
  EXPECT_EQ(r.phase, P::Cancelled);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.note, N::RestartedSourceChanged);

  f.add("b", 10);
  transfer_table_mark_transferring(f.table, "b", 10, 4, f.now());
  transfer_table_rekey(f.table, "b", "b2");
  r = f.row("b2");
  EXPECT_EQ(r.phase, P::Waiting);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.note, N::RestartedSourceChanged);
  EXPECT_TRUE(r.started_at);  // untouched by a new key

  transfer_table_mark_verifying(f.table, "b2");
  EXPECT_EQ(f.row("b2").phase, P::Verifying);
  transfer_table_mark_completed(f.table, "b2", 10, f.now(), "b.bin");
  r = f.row("b2");
  EXPECT_EQ(r.phase, P::Completed);
  EXPECT_EQ(r.done, 10u);
  EXPECT_EQ(r.saved_as, "b.bin");
  EXPECT_EQ(r.rate, 0);

  transfer_table_remove(f.table, "b2");
  EXPECT_EQ(snapshot_transfer_state(f.table).rows.size(), 1u);
  transfer_table_clear_finished(f.table);
  EXPECT_TRUE(snapshot_transfer_state(f.table).rows.empty());
}

TEST(TransferTable, DisconnectAndListing) {
  Fixture f;
  const std::vector<P> phases = {P::Waiting, P::Transferring, P::Pausing,
                                 P::Paused,  P::Verifying,    P::Completed,
                                 P::Failed,  P::Cancelled,    P::WaitingForConnection};
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    f.add(key);
    transfer_table_set_phase(f.table, key, phases[i], f.now());
  }
  transfer_table_mark_connected(f.table);
  transfer_table_set_listing(f.table, "docs", {{"a", false, 1}}, "a");
  EXPECT_TRUE(snapshot_transfer_state(f.table).connected);
  transfer_table_disconnect(f.table);
  const TransferState s = snapshot_transfer_state(f.table);
  EXPECT_FALSE(s.connected);
  const std::vector<P> after = {P::WaitingForConnection,
                                P::WaitingForConnection,
                                P::WaitingForConnection,
                                P::Paused,
                                P::WaitingForConnection,
                                P::Completed,
                                P::Failed,
                                P::Cancelled,
                                P::WaitingForConnection};
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(s.rows[i].phase, after[i]) << i;
    if (after[i] == P::WaitingForConnection) {
      EXPECT_EQ(s.rows[i].rate, 0);
      EXPECT_FALSE(s.rows[i].started_at);
    }
  }
  ASSERT_TRUE(s.listing);
  EXPECT_EQ(s.listing->path, "docs");
  EXPECT_EQ(s.listing->next, "a");
  transfer_table_set_listing_refused(f.table, "secret", FailCode::Denied);
  EXPECT_EQ(snapshot_transfer_state(f.table).listing_failure, FailCode::Denied);
  EXPECT_TRUE(snapshot_transfer_state(f.table).listing->entries.empty());
  transfer_table_mark_connected(f.table);
  EXPECT_FALSE(snapshot_transfer_state(f.table).listing);
  transfer_table_set_peer_permissions(f.table, true, false);
  EXPECT_TRUE(snapshot_transfer_state(f.table).peer_send);
  EXPECT_FALSE(snapshot_transfer_state(f.table).peer_receive);
}

TEST(TransferTable, QueuesAndObserver) {
  Fixture f;
  const int before = f.observed;
  for (int i = 0; i < 300; ++i) {
    transfer_table_push_event(f.table, event::Usage{"xfer_start", std::to_string(i)});
  }
  EXPECT_EQ(f.observed, before + 300);
  for (int i = 0; i < 1000; ++i) {
    transfer_table_push_command(f.table, command::Pause{std::to_string(i)});
  }
  const int after_pushes = f.observed;
  auto events = transfer_table_take_events(f.table);
  ASSERT_EQ(events.size(), 256u);
  EXPECT_EQ(std::get<event::Usage>(events.back()).outcome, "255");
  EXPECT_TRUE(transfer_table_take_events(f.table).empty());
  auto commands = transfer_table_take_commands(f.table);
  ASSERT_EQ(commands.size(), 1000u);
  EXPECT_EQ(std::get<command::Pause>(commands.front()).key, "0");
  EXPECT_EQ(f.observed, after_pushes);  // taking and snapshots call nobody
  (void)snapshot_transfer_state(f.table);
  EXPECT_EQ(f.observed, after_pushes);
}

// Progress alone goes to the progress observer when there is one; every
// other change, and progress without one, to the table's observer.
TEST(TransferTable, ProgressHasAnObserverOfItsOwn) {
  Fixture f;
  f.add("a");
  transfer_table_mark_transferring(f.table, "a", 1000000, 0, f.now());
  int progressed = 0;
  const int before = f.observed;
  transfer_table_record_progress(f.table, "a", 1000, f.now());
  EXPECT_EQ(f.observed, before + 1) << "no progress observer yet";
  transfer_table_set_progress_observer(f.table, [&] { ++progressed; });
  transfer_table_record_progress(f.table, "a", 2000, f.now());
  transfer_table_record_progress(f.table, "missing", 2000, f.now());
  EXPECT_EQ(progressed, 2);
  EXPECT_EQ(f.observed, before + 1);
  EXPECT_EQ(f.row("a").done, 2000u);
  transfer_table_mark_pausing(f.table, "a");
  EXPECT_EQ(f.observed, before + 2);
  EXPECT_EQ(progressed, 2);
}

// With a batch observer, the changes made while rows move that leave rows
// moving, two or more before or after, go to it; the one that sets rows
// moving when none did, the one that leaves none moving, those of a single
// moving row and every change with none moving go to the table's observer.
TEST(TransferTable, ABatchsChangesHaveAnObserverOfTheirOwn) {
  struct Step {
    const char* what;
    std::function<void(Fixture&)> change;
    bool batch;  // to the batch observer, else the table's
  };
  const std::vector<Step> steps = {
      {"a listing, nothing moving", [](Fixture& f) { transfer_table_mark_connected(f.table); },
       false},
      {"the first row", [](Fixture& f) { f.add("a"); }, false},
      {"a second row", [](Fixture& f) { f.add("b"); }, true},
      {"the first starts",
       [](Fixture& f) { transfer_table_mark_transferring(f.table, "a", 1000000, 0, f.now()); },
       true},
      {"a command meanwhile",
       [](Fixture& f) { transfer_table_push_command(f.table, command::PauseAll{}); }, true},
      {"the first is checked", [](Fixture& f) { transfer_table_mark_verifying(f.table, "a"); },
       true},
      {"the first ends, the second waits",
       [](Fixture& f) { transfer_table_mark_completed(f.table, "a", 1000000, f.now(), "a.bin"); },
       true},
      {"the second, alone, pauses", [](Fixture& f) { transfer_table_mark_pausing(f.table, "b"); },
       false},
      {"the second is paused: none moves",
       [](Fixture& f) { transfer_table_mark_paused(f.table, "b"); }, false},
      {"an event with none moving",
       [](Fixture& f) {
         transfer_table_push_event(f.table, event::Cancelled{"b", false});
       },
       false},
      {"the second waits again", [](Fixture& f) { transfer_table_mark_waiting(f.table, "b"); },
       false},
      {"and fails",
       [](Fixture& f) { transfer_table_mark_failed(f.table, "b", false, FailCode::Io); }, false},
  };
  Fixture f;
  int batched = 0;
  transfer_table_set_batch_observer(f.table, [&] { ++batched; });
  for (const Step& k : steps) {
    SCOPED_TRACE(k.what);
    const int observed = f.observed;
    const int batched_before = batched;
    k.change(f);
    EXPECT_EQ(batched - batched_before, k.batch ? 1 : 0);
    EXPECT_EQ(f.observed - observed, k.batch ? 0 : 1);
  }
}

TEST(TransferTable, PoisonedLock) {
  Fixture f;
  f.add("a");
  transfer_table_push_command(f.table, command::ClearFinished{});
  // An observer that throws while the lock is held poisons it.
  transfer_table_set_observer(f.table, [] { throw std::runtime_error("observer"); });
  EXPECT_THROW(transfer_table_mark_paused(f.table, "a"), std::runtime_error);
  EXPECT_EQ(snapshot_transfer_state(f.table), TransferState{});
  EXPECT_TRUE(transfer_table_take_commands(f.table).empty());
  bool destroyed = false;
  {
    struct Flag {
      bool* destroyed;
      ~Flag() { *destroyed = true; }
    };
    auto flag = std::make_shared<Flag>(Flag{&destroyed});
    transfer_table_set_observer(f.table, [flag] {});
  }
  EXPECT_TRUE(destroyed) << "the new observer is not installed";
  // Updates still work on the data (the old observer throws again).
  EXPECT_THROW(transfer_table_push_event(f.table, event::Cancelled{"a", false}),
               std::runtime_error);
}

}  // namespace
}  // namespace ostrel::file_transfer
