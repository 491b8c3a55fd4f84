// The supporter's hub: the session map and what a snapshot shows of it,
// the history of ended sessions, the repaint chain from a session hub to
// the main hub, the latest picture (handed on only when it differs), the input path with its
// held-back pointer move and the host's accepted inputs, the clipboard limit, and the session
// loop's wake-up after each hand-over.
#include "viewer/viewer_shared.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "ostrel/base/clock.hpp"

namespace ostrel::agent {
namespace {

namespace ip = input_protocol;

TEST(ViewerSharedHub, SnapshotsShowLiveSessionsAndTheFocusedOne) {
  base::ManualClock clock;
  auto main = ViewerShared::create(clock);
  int repaints = 0;
  main->set_repaint_hook([&] { ++repaints; });

  auto a = ViewerShared::create_session_hub(main, clock);
  auto b = ViewerShared::create_session_hub(main, clock);
  main->insert_session(1, a);
  main->insert_session(2, b);
  a->set_active_session("Alpha", "Cihazdaki kişinin onayı bekleniyor", false,
                        ConnectPhase::AwaitingConsent);
  b->set_active_session("Beta", "Bağlandı", true, ConnectPhase::Connected);
  b->set_notice("Dosya aktarıldı ve doğrulandı.", kNoticeDone);
  EXPECT_GE(repaints, 4) << "a session hub's changes repaint the main window";

  ViewerState s = main->snapshot_state();
  ASSERT_EQ(s.live_sessions.size(), 2u);
  EXPECT_EQ(s.live_sessions[0], (SessionEntry{1, "Alpha", "Cihazdaki kişinin onayı bekleniyor",
                                              false, ConnectPhase::AwaitingConsent}));
  // Nothing focused yet: the first session is shown.
  EXPECT_EQ(s.focused_session, 1u);
  EXPECT_EQ(s.active_session->name, "Alpha");

  main->set_focused_session(2);
  s = main->snapshot_state();
  EXPECT_EQ(s.active_session->name, "Beta");
  EXPECT_TRUE(s.active_session->control);
  EXPECT_EQ(s.notice, "Dosya aktarıldı ve doğrulandı.");

  // A session's name stays the one it was first shown with.
  b->set_active_session("Other", "Bağlantı sonlandı", true, ConnectPhase::Ended);
  EXPECT_EQ(b->snapshot_state().active_session->name, "Beta");

  // The ended session leaves the map for the history, newest first.
  main->update_session_entry(2);
  s = main->snapshot_state();
  ASSERT_EQ(s.live_sessions.size(), 1u);
  ASSERT_EQ(s.session_history.size(), 1u);
  EXPECT_EQ(s.session_history[0].name, "Beta");
  EXPECT_EQ(s.session_history[0].status, "Bağlantı sonlandı");
  EXPECT_FALSE(main->find_session(2));
  EXPECT_TRUE(main->find_session(1));
}

TEST(ViewerSharedHub, TheHistoryKeeps32AndASessionHubOutlivesItsParentQuietly) {
  base::ManualClock clock;
  auto main = ViewerShared::create(clock);
  for (std::uint64_t k = 0; k < 40; ++k) {
    auto hub = ViewerShared::create_session_hub(main, clock);
    hub->set_active_session("S" + std::to_string(k), "Bağlantı sonlandı", false,
                            ConnectPhase::Ended);
    main->insert_session(k, hub);
    main->update_session_entry(k);
  }
  const ViewerState s = main->snapshot_state();
  ASSERT_EQ(s.session_history.size(), 32u);
  EXPECT_EQ(s.session_history.front().name, "S39");
  EXPECT_EQ(s.session_history.back().name, "S8");

  auto orphan = ViewerShared::create_session_hub(main, clock);
  main.reset();
  orphan->set_notice("x", kNoticeProblem);  // the parent is gone: no repaint, no crash
  EXPECT_EQ(orphan->snapshot_state().notice, "x");
}

TEST(ViewerSharedHub, TheLatestPictureAndItsProgress) {
  auto hub = ViewerShared::create();
  EXPECT_FALSE(hub->latest_picture());
  EXPECT_FALSE(hub->picture_progress());
  auto rgba = std::make_shared<const std::vector<std::uint8_t>>(16, 7);
  hub->publish_picture(rgba, 3, 2, 2, 5, true);
  const auto p = hub->latest_picture();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rgba.get(), rgba.get()) << "handed over without a copy";
  EXPECT_TRUE(p->bgra) << "the byte order goes with the picture";
  EXPECT_EQ(p->sequence, 3u);
  EXPECT_EQ(hub->picture_progress()->shown_sequence, 3u);
  hub->note_picture_shown(2);
  EXPECT_EQ(hub->picture_progress()->shown_sequence, 2u);
  EXPECT_EQ(hub->picture_progress()->units_taken, 5u);
  hub->reset_picture(std::nullopt);
  EXPECT_FALSE(hub->latest_picture());
}

// A picture that shows exactly what the one held shows is not handed on;
// any other is, with a repaint.
TEST(ViewerSharedHub, OnlyAPictureThatDiffersFromTheOneHeldIsHandedOnAndRepaints) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes first(2 * 3 * 4, 9);
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = first;
    b[at] = v;
    return b;
  };
  struct Row {
    const char* what;
    Bytes rgba;
    std::uint64_t width, height;
    bool bgra;
    bool handed_on;
  };
  const Row rows[] = {
      {"the same bytes, size and order", first, 2, 3, true, false},
      {"the last byte differs", with(first.size() - 1, 8), 2, 3, true, true},
      {"the first byte differs", with(0, 10), 2, 3, true, true},
      {"the same bytes at another size", first, 3, 2, true, true},
      {"the same bytes in the other order", first, 2, 3, false, true},
      {"fewer bytes", Bytes(first.begin(), first.end() - 4), 2, 3, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto hub = ViewerShared::create();
    int repaints = 0;
    hub->set_repaint_hook([&] { ++repaints; });
    auto held = std::make_shared<const Bytes>(first);
    hub->publish_picture(held, 1, 2, 3, 1, true);
    EXPECT_EQ(repaints, 1) << "the first picture is always handed on";
    auto next = std::make_shared<const Bytes>(r.rgba);
    EXPECT_EQ(hub->publish_picture(next, 2, r.width, r.height, 2, r.bgra).get(),
              r.handed_on ? next.get() : held.get())
        << "the answer is the buffer held";
    const auto p = hub->latest_picture();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rgba.get(), r.handed_on ? next.get() : held.get());
    EXPECT_EQ(p->sequence, r.handed_on ? 2u : 1u);
    EXPECT_EQ(repaints, r.handed_on ? 2 : 1);
    EXPECT_EQ(hub->picture_progress()->units_taken, 2u) << "the units taken count either way";
    EXPECT_EQ(hub->picture_progress()->decoded, 2u) << "so do the pictures decoded";
  }
  {
    // The very buffer held, handed again (the decoder thread's still refresh).
    auto hub = ViewerShared::create();
    int repaints = 0;
    hub->set_repaint_hook([&] { ++repaints; });
    auto held = std::make_shared<const Bytes>(first);
    hub->publish_picture(held, 1, 2, 3, 1, true);
    EXPECT_EQ(hub->publish_picture(held, 2, 2, 3, 2, true), held);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(hub->latest_picture()->sequence, 1u);
    EXPECT_EQ(hub->picture_progress()->decoded, 2u);
  }
  // After the picture held was taken away, the same bytes are handed on.
  auto hub = ViewerShared::create();
  hub->publish_picture(std::make_shared<const Bytes>(first), 1, 2, 3, 1, true);
  hub->reset_picture(std::nullopt);
  hub->publish_picture(std::make_shared<const Bytes>(first), 2, 2, 3, 2, true);
  ASSERT_TRUE(hub->latest_picture());
  EXPECT_EQ(hub->latest_picture()->sequence, 2u);
}

// The loop hands the hub its status line every second and the host repeats
// its cursor state on a still screen: the GUI is woken only when what the
// window shows changed. The steps run in order on one hub.
TEST(ViewerSharedHub, OnlyAChangedStatusOrCursorRepaints) {
  auto hub = ViewerShared::create();
  int repaints = 0;
  hub->set_repaint_hook([&] { ++repaints; });
  const auto image = [](std::uint32_t id, std::uint8_t shade) {
    return ip::CursorImage{id, 1, 1, 0, 0, 100, ip::Bytes{shade, shade, shade, 255}};
  };
  const std::string line = "Bağlandı · doğrudan · 0 fps · 0,0 Mbit/s · kontrol açık";
  struct Step {
    const char* what;
    std::function<void()> act;
    bool repaints;
  };
  const Step steps[] = {
      {"the first status",
       [&] { hub->set_active_session("A", line, true, ConnectPhase::Connected); }, true},
      {"the same status again",
       [&] { hub->set_active_session("A", line, true, ConnectPhase::Connected); }, false},
      {"a new figure",
       [&] {
         hub->set_active_session("A", "Bağlandı · doğrudan · 1 fps · 0,0 Mbit/s · kontrol açık",
                                 true, ConnectPhase::Connected);
       },
       true},
      {"control off", [&] { hub->set_active_session("A", line, false, ConnectPhase::Connected); },
       true},
      {"another phase", [&] { hub->set_active_session("A", line, false, ConnectPhase::Ended); },
       true},
      {"a cursor image", [&] { hub->apply_cursor_events({image(5, 10)}); }, true},
      {"its position",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{5, 100, 200, true}});
       },
       true},
      {"the same position again",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{5, 100, 200, true}});
       },
       false},
      {"moved by one",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{5, 101, 200, true}});
       },
       true},
      {"hidden",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{5, 101, 200, false}});
       },
       true},
      {"hidden again",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{5, 101, 200, false}});
       },
       false},
      {"an unknown shape",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{9, 101, 200, false}});
       },
       true},
      {"still unknown",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{9, 101, 200, false}});
       },
       false},
      {"back to the known one, shown",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{5, 101, 200, true}});
       },
       true},
      {"another image and the same position naming it",
       [&] {
         hub->apply_cursor_events({image(6, 20), ip::CursorPosition{6, 101, 200, true}});
       },
       true},
      {"the same position once more",
       [&] {
         hub->apply_cursor_events({ip::CursorPosition{6, 101, 200, true}});
       },
       false},
      {"paused", [&] { hub->apply_cursor_events({ip::VideoPaused{true}}); }, true},
      {"paused again", [&] { hub->apply_cursor_events({ip::VideoPaused{true}}); }, false},
      {"a notice", [&] { hub->apply_cursor_events({ip::Notice{1}}); }, true},
      {"the same notice (shown anew)", [&] { hub->apply_cursor_events({ip::Notice{1}}); }, true},
      {"a view size and the saver flag",
       [&] {
         hub->apply_cursor_events({ip::ViewSizeMessage{800, 600}, ip::SaverFlag{true}});
       },
       false},
      {"nothing", [&] { hub->apply_cursor_events({}); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = repaints;
    step.act();
    EXPECT_EQ(repaints - before, step.repaints ? 1 : 0);
  }
  // What the window reads is the last of each.
  const auto view = hub->view_snapshot();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->cursor_position, (std::pair<float, float>{101.0F / 65535.0F, 200.0F / 65535.0F}));
  EXPECT_TRUE(view->cursor_visible);
  ASSERT_TRUE(view->cursor);
  EXPECT_EQ(view->cursor->id, 6u);
  EXPECT_EQ((*view->cursor->rgba)[0], 20);
  EXPECT_TRUE(view->host_paused);
  EXPECT_TRUE(view->notice_1_at);
  const ViewerState s = hub->snapshot_state();
  ASSERT_TRUE(s.active_session);
  EXPECT_EQ(s.active_session->phase, ConnectPhase::Ended);
  EXPECT_FALSE(s.active_session->control);
}

TEST(ViewerSharedHub, InputGoesOnlyWhereTheHostAcceptsItAndAPointerMoveWaitsForRoom) {
  auto hub = ViewerShared::create();
  // No sender: dropped.
  hub->send_input(ip::KeyEvent{true, 4});
  auto [tx, rx] = file_transfer::make_channel<InputMessage>(2);
  hub->set_input_sender(std::move(tx));

  // Extra buttons, the secure attention sequence and power requests only
  // when the host offers them; text falls back to its key without text input.
  hub->send_input(ip::PointerButton{3, true, 1, 1});
  hub->send_input(ip::SecureAttention{});
  hub->send_input(ip::TextEvent{10, 'a'});
  auto got = rx.try_recv();
  ASSERT_TRUE(got.value);
  EXPECT_EQ(*got.value, InputMessage(ip::KeyEvent{true, 10}));
  EXPECT_FALSE(rx.try_recv().value);
  hub->text_input = true;
  hub->send_input(ip::TextEvent{10, 'a'});
  EXPECT_EQ(*rx.try_recv().value, InputMessage(ip::TextEvent{10, 'a'}));

  // A full queue holds the newest pointer move back; the next other event
  // sends it first, in order.
  hub->send_input(ip::PointerMove{1, 1});
  hub->send_input(ip::PointerMove{2, 2});
  hub->send_input(ip::PointerMove{3, 3});
  hub->send_input(ip::PointerMove{4, 4});
  EXPECT_EQ(*rx.try_recv().value, InputMessage(ip::PointerMove{1, 1}));
  EXPECT_EQ(*rx.try_recv().value, InputMessage(ip::PointerMove{2, 2}));
  hub->send_input(ip::KeyEvent{false, 10});
  EXPECT_EQ(*rx.try_recv().value, InputMessage(ip::PointerMove{4, 4}));
  EXPECT_EQ(*rx.try_recv().value, InputMessage(ip::KeyEvent{false, 10}));
  EXPECT_FALSE(hub->take_pending_input());
}

TEST(ViewerSharedHub, ClipboardTextIsNormalisedAndLimitedTo1MiB) {
  auto hub = ViewerShared::create();
  hub->post_clipboard_text("a\r\nb");
  EXPECT_EQ(*hub->with_clipboard([](ClipboardBlock& b) { return *b.outgoing_text; }), "a\nb");
  hub->post_clipboard_text(std::string(kMaxOutgoingClipboard + 1, 'x'));
  EXPECT_EQ(*hub->with_clipboard([](ClipboardBlock& b) { return *b.outgoing_text; }), "a\nb")
      << "a text over the limit is dropped, the last one kept";
  hub->post_clipboard_text(std::string(kMaxOutgoingClipboard, 'y'));
  EXPECT_EQ(*hub->with_clipboard([](ClipboardBlock& b) { return b.outgoing_text->size(); }),
            kMaxOutgoingClipboard);
  hub->set_clipboard_sync(true);
  EXPECT_TRUE(*hub->with_clipboard([](ClipboardBlock& b) { return b.sync_just_enabled; }));
}

// Each hand-over through the hub's records wakes the session loop once when
// another thread (the GUI) makes it; the same change made on the loop's own
// thread (a transfer row it updates) does not, so the loop never wakes
// itself out of its idle wait.
TEST(ViewerSharedHub, HandOversWakeTheSessionLoopButNotFromItsOwnThread) {
  namespace ft = file_transfer;
  using Hand = std::function<void(ViewerShared&)>;
  const Hand hand_overs[] = {
      [](ViewerShared& hub) { hub.extras()->push_terminal_input("x"); },
      [](ViewerShared& hub) { (void)hub.extras()->check_chat_message("selam"); },
      [](ViewerShared& hub) {
        hub.audio()->push_command(audio::AudioCommand{audio::AudioCommand::SetMicrophone, true});
      },
      [](ViewerShared& hub) {
        (void)hub.copy_request()->offer(CopyRequest{"a.txt", CopyDirection::FromHost});
        (void)hub.copy_request()->take();
      },
      [](ViewerShared& hub) {
        ft::transfer_table_push_command(**hub.transfer_table(), ft::command::Get{"a.txt"});
      },
      [](ViewerShared& hub) { hub.post_view_size(800, 600); },
      [](ViewerShared& hub) { hub.set_clipboard_sync(true); },
  };
  for (const bool from_loop : {false, true}) {
    SCOPED_TRACE(from_loop ? "on the loop's thread" : "on another thread");
    auto hub = ViewerShared::create();
    hub->attach_transfer_table(std::make_shared<ft::TransferTable>(), false);
    std::atomic<int> wakes{0};
    hub->set_session_wake([&] { ++wakes; });  // this thread is the loop's
    int n = 0;
    for (const Hand& hand : hand_overs) {
      SCOPED_TRACE(n++);
      const int before = wakes.load();
      if (from_loop) {
        hand(*hub);
      } else {
        std::thread gui([&] { hand(*hub); });
        gui.join();
      }
      EXPECT_EQ(wakes.load() - before, from_loop ? 0 : 1);
    }
  }
  // Once the loop has let go of it, nothing is woken.
  auto hub = ViewerShared::create();
  std::atomic<int> wakes{0};
  hub->set_session_wake([&] { ++wakes; });
  hub->set_session_wake({});
  std::thread gui([&] { hub->extras()->push_terminal_input("x"); });
  gui.join();
  EXPECT_EQ(wakes.load(), 0);
}

// A session's table of a thousand finished rows is copied for the GUI once,
// not at every snapshot (the GUI takes several a frame): the hub keeps its
// copy until the table changes, and a change, another table or none is seen
// at the next snapshot.
TEST(ViewerSharedHub, SnapshotsCopyATransferTableOnlyAfterItChanged) {
  namespace ft = file_transfer;
  base::ManualClock clock;
  auto main = ViewerShared::create(clock);
  auto hub = ViewerShared::create_session_hub(main, clock);
  main->insert_session(1, hub);
  hub->set_active_session("Alpha", "Bağlandı", true, ConnectPhase::Connected);
  auto table = std::make_shared<ft::TransferTable>();
  hub->attach_transfer_table(table, false);
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "small-" + std::to_string(i) + ".bin";
    ft::transfer_table_upsert_completed(*table, "k" + std::to_string(i), name,
                                        ft::Direction::Outgoing, 4096, name);
  }
  const auto rows_of = [&](const ViewerState& s) -> const std::vector<ft::TransferRowView>* {
    for (const auto& [key, view] : s.session_transfers) {
      if (key == 1) {
        return &view.rows;
      }
    }
    return nullptr;
  };
  const std::uint64_t before = hub->transfer_copies_taken();
  std::size_t finished = 0;
  for (int frame = 0; frame < 20; ++frame) {
    const ViewerState s = main->snapshot_state();
    ASSERT_NE(rows_of(s), nullptr);
    finished = rows_of(s)->size();
    EXPECT_EQ(s.transfer_view.rows.size(), finished);
  }
  EXPECT_GT(finished, 0u);
  EXPECT_EQ(hub->transfer_copies_taken() - before, 1u) << "20 snapshots of an unchanged table";

  // A change made on another thread (the session loop's) shows at once.
  const std::string last = "k999";
  std::thread loop([&] { ft::transfer_table_mark_failed(*table, last, false, ft::FailCode::Io); });
  loop.join();
  ViewerState s = main->snapshot_state();
  ASSERT_NE(rows_of(s), nullptr);
  const auto& rows = *rows_of(s);
  const auto it =
      std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.key == last; });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(it->phase, ft::TransferPhase::Failed);
  EXPECT_EQ(hub->transfer_copies_taken() - before, 2u);
  // A bare progress (through the progress observer) too.
  ft::transfer_table_upsert_enqueued(*table, "big", "big.bin", ft::Direction::Outgoing, 1 << 20);
  ft::transfer_table_mark_transferring(*table, "big", 1 << 20, 0, clock.mono_now());
  (void)main->snapshot_state();
  ft::transfer_table_record_progress(*table, "big", 4096, clock.mono_now());
  s = main->snapshot_state();
  ASSERT_NE(rows_of(s), nullptr);
  const auto big = std::find_if(rows_of(s)->begin(), rows_of(s)->end(),
                                [](const auto& r) { return r.key == "big"; });
  ASSERT_NE(big, rows_of(s)->end());
  EXPECT_EQ(big->done, 4096u);

  // Another table in its place, then none.
  auto other = std::make_shared<ft::TransferTable>();
  ft::transfer_table_upsert_completed(*other, "o", "o.bin", ft::Direction::Incoming, 1, "o.bin");
  hub->attach_transfer_table(other, true);
  s = main->snapshot_state();
  ASSERT_NE(rows_of(s), nullptr);
  ASSERT_EQ(rows_of(s)->size(), 1u);
  EXPECT_EQ(rows_of(s)->front().key, "o");
  hub->detach_transfer_table();
  EXPECT_EQ(rows_of(main->snapshot_state()), nullptr);
}

}  // namespace
}  // namespace ostrel::agent
