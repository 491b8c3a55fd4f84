// The program's per-context records.
#include "ostrel/client_ui/gui_records.hpp"

#include <gtest/gtest.h>

#include "../toolkit/tests/headless.hpp"

namespace ostrel::client_ui {
namespace {

// A request can be found through the queue or through what the windows publish; this test keeps
// the two apart.
TEST(SessionWindows, RequestsQueueInOrderAndAreTakenOnce) {
  auto ctx = ui::Context::create();
  const SessionKey k{1, 7};
  EXPECT_FALSE(find_session_window_request(*ctx, k));
  EXPECT_FALSE(has_session_window_request(*ctx, SessionWindowKind::Chat, k));
  queue_session_window_request(*ctx, {SessionWindowAction::Show, SessionWindowKind::Chat, k});
  // The same request again: the queue does not merge duplicates, so three entries come out below.
  queue_session_window_request(*ctx, {SessionWindowAction::Show, SessionWindowKind::Chat, k});
  queue_session_window_request(*ctx, {SessionWindowAction::TakeBack, SessionWindowKind::Chat, k});
  const auto taken = take_session_window_requests(*ctx);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], taken[1]);
  EXPECT_EQ(taken[2].action, SessionWindowAction::TakeBack);
  // Taking empties the queue, so a second take gets nothing.
  EXPECT_TRUE(take_session_window_requests(*ctx).empty());
  // The queue is empty by now, so the key can only be found through the published list of open
  // chats.
  publish_open_chat_windows(*ctx, {k});
  EXPECT_TRUE(find_session_window_request(*ctx, k));
  EXPECT_FALSE(find_session_window_request(*ctx, SessionKey{1, 8}));
}

// The first number of the key decides how the pane is matched: with 0 any session of that kind
// matches, with 1 the second number has to agree as well.
TEST(SessionWindows, ThePaneViewMatchesAnyHostedSessionButOnlyItsOwnViewerSession) {
  auto ctx = ui::Context::create();
  set_pane_view(*ctx, std::make_pair(SessionWindowKind::Chat, SessionKey{0, 3}));
  // The pane shows session 3, yet 99 is found, because the first number is 0.
  EXPECT_TRUE(has_session_window_request(*ctx, SessionWindowKind::Chat, SessionKey{0, 99}));
  // The kind still has to match, even with the very same key.
  EXPECT_FALSE(has_session_window_request(*ctx, SessionWindowKind::Transfer, SessionKey{0, 3}));
  // Replaces the chat view set before; the pane holds one view at a time.
  set_pane_view(*ctx, std::make_pair(SessionWindowKind::Transfer, SessionKey{1, 3}));
  EXPECT_TRUE(has_session_window_request(*ctx, SessionWindowKind::Transfer, SessionKey{1, 3}));
  EXPECT_FALSE(has_session_window_request(*ctx, SessionWindowKind::Transfer, SessionKey{1, 4}));
  set_pane_view(*ctx, std::nullopt);
  EXPECT_FALSE(has_session_window_request(*ctx, SessionWindowKind::Transfer, SessionKey{1, 3}));
}

TEST(PeerLabelDialog, ClosingLeavesARecordWithoutPeer) {
  auto ctx = ui::Context::create();
  // Three states are told apart: no record before the first opening, a record with a peer while
  // open, and a record without one after closing.
  EXPECT_FALSE(load_peer_label_dialog(*ctx).has_value());
  start_peer_label_dialog(*ctx, "Muhasebe", 1, "123456789");
  auto r = load_peer_label_dialog(*ctx);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->focus_pending);
  EXPECT_EQ(r->peer, "123456789");
  // Closing is storing a default state, which keeps the record in place.
  store_peer_label_dialog(*ctx, PeerLabelDialogState{});
  r = load_peer_label_dialog(*ctx);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->peer.has_value());
}

// A record starts when a notice is first tracked and is dropped by the first tracking call that
// does not list it.
TEST(Notices, SeenNoticesLiveWhileTheyAreCurrent) {
  auto ctx = ui::Context::create();
  track_seen_notices(*ctx, {std::string("a"), std::nullopt}, 1.0);
  track_seen_notices(*ctx, {std::string("a"), std::string("b")}, 2.0);
  // The time is that of the first sighting: tracking "a" again at 2.0 leaves 1.0 in place.
  EXPECT_EQ(notice_seen(*ctx, "a"), (NoticeSeen{1.0, false}));
  EXPECT_EQ(notice_seen(*ctx, "b"), (NoticeSeen{2.0, false}));
  dismiss_notice(*ctx, "a");
  // Dismissing a notice that was never tracked must not create a record.
  dismiss_notice(*ctx, "zzz");
  // "b" is no longer listed and loses its record, while "a" keeps its time and its dismissal.
  track_seen_notices(*ctx, {std::string("a"), std::nullopt}, 3.0);
  EXPECT_EQ(notice_seen(*ctx, "a"), (NoticeSeen{1.0, true}));
  EXPECT_FALSE(notice_seen(*ctx, "b").has_value());
  EXPECT_FALSE(notice_seen(*ctx, "zzz").has_value());
  // Gone for a frame, then back: new again.
  track_seen_notices(*ctx, {std::nullopt, std::nullopt}, 4.0);
  EXPECT_FALSE(notice_seen(*ctx, "a").has_value());
  track_seen_notices(*ctx, {std::string("a")}, 5.0);
  // The dismissal went with the old record, so the notice returns undismissed with the new time.
  EXPECT_EQ(notice_seen(*ctx, "a"), (NoticeSeen{5.0, false}));
}

TEST(Records, FlagsAndBatchesKeepOneRecordPerKey) {
  auto ctx = ui::Context::create();
  const ui::Id id = session_more_settings_id("host-session");
  EXPECT_FALSE(load_ui_flag(*ctx, id));
  // The stored value is the negation of the loaded one, so an absent flag, which reads as false,
  // becomes true.
  store_ui_flag(*ctx, id, !load_ui_flag(*ctx, id));
  EXPECT_TRUE(load_ui_flag(*ctx, id));
  EXPECT_FALSE(load_ui_flag(*ctx, session_more_settings_id("other")));
  // A type local to the test is enough: the record is kept for whatever type the caller names.
  struct Batch {
    int rows = 0;
  };
  // The first call for a key starts from a default Batch and later ones get the same record, so
  // key 1 reaches 2 + 1 = 3 while key 2 holds 5.
  with_xfer_batch<Batch>(*ctx, 1, [](Batch& b) { b.rows += 2; });
  with_xfer_batch<Batch>(*ctx, 1, [](Batch& b) { b.rows += 1; });
  with_xfer_batch<Batch>(*ctx, 2, [](Batch& b) { b.rows += 5; });
  // The callback's return value is passed through, so a record can be read the same way it is
  // changed.
  EXPECT_EQ(with_xfer_batch<Batch>(*ctx, 1, [](Batch& b) { return b.rows; }), 3);
  EXPECT_EQ(with_xfer_batch<Batch>(*ctx, 2, [](Batch& b) { return b.rows; }), 5);
}

TEST(Queries, PlainEnterIsTakenOnceAndNotWithAModifier) {
  ui::test::Headless h;
  std::vector<bool> results;
  // Asks twice within one frame: the first call consumes the key press and the second finds none.
  auto ui_fn = [&](ui::Context& c) {
    results.push_back(take_plain_enter(c));
    results.push_back(take_plain_enter(c));
  };
  h.frame(ui_fn, {ui::test::Headless::key(ui::Key::Enter, true)});
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  // The lists are compared whole, so the first frame's results have to go.
  results.clear();
  // The modifiers are set on the harness as well as on the key event, so that both agree that the
  // key is held.
  h.modifiers.ctrl = true;
  h.modifiers.command = true;
  ui::Modifiers ctrl;
  ctrl.ctrl = ctrl.command = true;
  bool still_there = false;
  h.frame(
      [&](ui::Context& c) {
        results.push_back(take_plain_enter(c));
        // Read after the attempt: a refused Enter has to stay in the input for whoever handles the
        // combination.
        still_there = c.input().key_pressed(ui::Key::Enter);
      },
      {ui::test::Headless::key(ui::Key::Enter, true, ctrl)});
  EXPECT_EQ(results, (std::vector<bool>{false}));
  EXPECT_TRUE(still_there);
  const auto [w, row] = font_cell_size(h.ctx(), ui::FontId::monospace(13.0f));
  EXPECT_GT(w, 0.0f);
  // A monospaced cell is taller than it is wide, which would catch the two values being swapped.
  EXPECT_GT(row, w);
}

}  // namespace
}  // namespace ostrel::client_ui
