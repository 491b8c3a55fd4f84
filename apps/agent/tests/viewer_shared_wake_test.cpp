// The hub's operations that change what the GUI draws wake it: the view
// reset and the transfer table's attach and detach repaint once each; a
// transfer's progress asks for one frame a quarter of a second later, and
// no more until then.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "viewer/files_session_loop.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent {
namespace {

TEST(ViewerSharedWake, TheViewResetAndTheTransferTableRepaintOnceEach) {
  struct Case {
    const char* what;
    std::function<void(ViewerShared&)> change;
  };
  const std::vector<Case> cases = {
      {"the view reset for video", [](ViewerShared& h) { h.reset_view(1); }},
      {"the view reset at the end", [](ViewerShared& h) { h.reset_view(0); }},
      {"a transfer table attached",
       [](ViewerShared& h) {
         h.attach_transfer_table(std::make_shared<file_transfer::TransferTable>(), false);
       }},
      {"no table attached", [](ViewerShared& h) { h.attach_transfer_table(nullptr, true); }},
      {"the table detached", [](ViewerShared& h) { h.detach_transfer_table(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    base::ManualClock clock;
    auto main = ViewerShared::create(clock);
    int repaints = 0;
    main->set_repaint_hook([&] { ++repaints; });
    auto hub = ViewerShared::create_session_hub(main, clock);
    main->insert_session(1, hub);
    const int before = repaints;
    k.change(*hub);
    EXPECT_EQ(repaints - before, 1) << "through the session hub to the main window";
  }
}

TEST(ViewerSharedWake, ProgressAsksForOneFrameAQuarterSecondLater) {
  using namespace std::chrono_literals;
  base::ManualClock clock;
  auto main = ViewerShared::create(clock);
  int repaints = 0;
  std::vector<double> later;
  main->set_repaint_hook([&] { ++repaints; });
  main->set_repaint_after_hook([&](double s) { later.push_back(s); });
  auto hub = ViewerShared::create_session_hub(main, clock);
  main->insert_session(1, hub);
  auto table = std::make_shared<file_transfer::TransferTable>();
  hub->attach_transfer_table(table, false);
  file_transfer::transfer_table_upsert_enqueued(*table, "k", "a.bin",
                                                file_transfer::Direction::Outgoing, 100 << 20);
  file_transfer::transfer_table_mark_transferring(*table, "k", 100 << 20, 0, clock.mono_now());
  const int before = repaints;
  // Forty blocks in 0.2 s: one frame asked for, 0.25 s ahead.
  for (int i = 1; i <= 40; ++i) {
    file_transfer::transfer_table_record_progress(*table, "k", static_cast<std::uint64_t>(i) << 20,
                                                  clock.mono_now());
    clock.advance(5ms);
  }
  EXPECT_EQ(repaints, before);
  EXPECT_EQ(later, std::vector<double>{0.25});
  // Once that frame is due, the next block asks for the next one.
  clock.advance(50ms);
  file_transfer::transfer_table_record_progress(*table, "k", 41u << 20, clock.mono_now());
  EXPECT_EQ(later.size(), 2u);
  // Anything but progress wakes the GUI at once.
  file_transfer::transfer_table_mark_pausing(*table, "k");
  EXPECT_EQ(repaints, before + 1);
  // Without the hook for later frames, progress wakes it at once, as often.
  main->set_repaint_after_hook({});
  clock.advance(300ms);
  file_transfer::transfer_table_record_progress(*table, "k", 42u << 20, clock.mono_now());
  file_transfer::transfer_table_record_progress(*table, "k", 43u << 20, clock.mono_now());
  EXPECT_EQ(repaints, before + 2);
}

// A transfer's outcome as the notice (each file of a batch ends with one)
// is drawn in the frame a quarter of a second ahead, as the batch's rows.
TEST(ViewerSharedWake, ATransfersOutcomeNoticeIsDrawnInTheSoonFrame) {
  using namespace std::chrono_literals;
  base::ManualClock clock;
  auto main = ViewerShared::create(clock);
  int repaints = 0;
  std::vector<double> later;
  main->set_repaint_hook([&] { ++repaints; });
  main->set_repaint_after_hook([&](double s) { later.push_back(s); });
  auto hub = ViewerShared::create_session_hub(main, clock);
  main->insert_session(1, hub);
  const int before = repaints;
  std::weak_ptr<ViewerShared> weak = hub;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    if (i < 39) {
      on_transfer_outcome(weak, file_transfer::event::Done{name, name, 4096, false});
    } else {
      on_transfer_outcome(weak, file_transfer::event::Failed{name, false});
    }
    clock.advance(5ms);
  }
  EXPECT_EQ(repaints, before);
  EXPECT_EQ(later, std::vector<double>{0.25}) << "forty notices in 0.2 s: one frame";
  const ViewerState shown = hub->snapshot_state();
  EXPECT_EQ(shown.notice,
            *file_transfer::transfer_result_text(file_transfer::event::Failed{"f39.bin", false}));
  EXPECT_EQ(shown.notice_kind, kNoticeProblem);
}

// The table's changes while a batch of files runs (rows added, started,
// finished, commands) are drawn a few times a second, in the frame a
// quarter of a second ahead that progress asks for too. The batch's first
// row and its end (the changes of its last row alone) still wake the GUI
// at once.
TEST(ViewerSharedWake, ABatchsRowsAreDrawnAFewTimesASecondItsStartAndEndAtOnce) {
  using namespace std::chrono_literals;
  namespace ft = file_transfer;
  constexpr auto kOut = ft::Direction::Outgoing;
  struct Step {
    const char* what;
    std::function<void(ft::TransferTable&, base::MonoTime)> change;
    std::chrono::milliseconds after;  // the clock's advance before it
    int at_once;                      // frames asked for at once
    std::size_t soon;                 // frames asked for later, all told
  };
  const std::vector<Step> steps = {
      {"the first row of the batch",
       [](ft::TransferTable& t, base::MonoTime) {
         ft::transfer_table_upsert_enqueued(t, "f0", "f0.bin", kOut, 4096);
       },
       0ms, 1, 0},
      {"the second row 1 ms later",
       [](ft::TransferTable& t, base::MonoTime) {
         ft::transfer_table_upsert_enqueued(t, "f1", "f1.bin", kOut, 4096);
       },
       1ms, 1, 1},
      {"the third row: the soon frame is asked for already",
       [](ft::TransferTable& t, base::MonoTime) {
         ft::transfer_table_upsert_enqueued(t, "f2", "f2.bin", kOut, 4096);
       },
       1ms, 1, 1},
      {"the first file starts",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_transferring(t, "f0", 4096, 0, now);
       },
       1ms, 1, 1},
      {"the first file ends while the others wait",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_completed(t, "f0", 4096, now, "f0.bin");
       },
       1ms, 1, 1},
      {"a quarter second on, the next soon frame",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_transferring(t, "f1", 4096, 0, now);
       },
       250ms, 1, 2},
      {"a command while the batch runs: in that frame",
       [](ft::TransferTable& t, base::MonoTime) {
         ft::transfer_table_push_command(t, ft::command::PauseAll{});
       },
       1ms, 1, 2},
      {"the second file ends: in that frame",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_completed(t, "f1", 4096, now, "f1.bin");
       },
       1ms, 1, 2},
      {"the last file, alone, starts and ends: at once each",
       [](ft::TransferTable& t, base::MonoTime now) {
         ft::transfer_table_mark_transferring(t, "f2", 4096, 0, now);
         ft::transfer_table_mark_completed(t, "f2", 4096, now, "f2.bin");
       },
       1ms, 3, 2},
      {"a change with nothing moving: at once",
       [](ft::TransferTable& t, base::MonoTime) { ft::transfer_table_set_listing(t, "", {}, ""); },
       1ms, 4, 2},
  };
  base::ManualClock clock;
  auto main = ViewerShared::create(clock);
  int repaints = 0;
  std::vector<double> later;
  main->set_repaint_hook([&] { ++repaints; });
  main->set_repaint_after_hook([&](double s) { later.push_back(s); });
  auto hub = ViewerShared::create_session_hub(main, clock);
  main->insert_session(1, hub);
  auto table = std::make_shared<ft::TransferTable>();
  hub->attach_transfer_table(table, false);
  int woken = 0;
  // The loop's wake, set on a thread of its own as the loop does.
  std::thread([&] { hub->set_session_wake([&] { ++woken; }); }).join();
  const int before = repaints;
  for (const Step& k : steps) {
    SCOPED_TRACE(k.what);
    clock.advance(k.after);
    const int woken_before = woken;
    k.change(*table, clock.mono_now());
    EXPECT_EQ(repaints - before, k.at_once);
    EXPECT_EQ(later.size(), k.soon);
    EXPECT_GT(woken, woken_before) << "the loop hears of every change at once";
  }
  EXPECT_EQ(later, std::vector<double>(later.size(), 0.25));
}

}  // namespace
}  // namespace ostrel::agent
