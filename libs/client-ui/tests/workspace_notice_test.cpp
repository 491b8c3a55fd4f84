// The notice banner on the toolkit's input clock and the device-trust card.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../src/shell/notice_banner.hpp"
#include "../toolkit/tests/headless.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"

namespace ostrel::client_ui {
namespace {

using ui::test::Headless;

// A dismissed notice is hidden whether or not it expires, and one without a record is drawn with
// no time limit. Otherwise the age decides for an expiring notice: first seen at 100, it has 18 s
// left at 100 and is already hidden at exactly 118.
TEST(NoticeDecisions, FollowTheSeenState) {
  struct Case {
    std::optional<NoticeSeen> seen;
    bool expires;
    double now;
    NoticeDecision expected;
  };
  const Case cases[] = {
      // Not registered: always shown, never expires.
      {std::nullopt, true, 1000.0, {true, std::nullopt}},
      {std::nullopt, false, 1000.0, {true, std::nullopt}},
      {NoticeSeen{100.0, false}, false, 1000.0, {true, std::nullopt}},
      {NoticeSeen{100.0, true}, false, 101.0, {false, std::nullopt}},
      {NoticeSeen{100.0, true}, true, 101.0, {false, std::nullopt}},
      {NoticeSeen{100.0, false}, true, 100.0, {true, 18.0}},
      {NoticeSeen{100.0, false}, true, 118.0, {false, std::nullopt}},
      {NoticeSeen{100.0, false}, true, 130.0, {false, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notice_banner_decision(c.seen, c.expires, c.now), c.expected) << c.now;
  }
  // Just before the end the decision still asks for a repaint at the moment of expiry, since
  // without one an idle window would keep showing the banner: 118 - 117.9 leaves about 0.1 s. The
  // tolerance is for floating-point rounding.
  const NoticeDecision late = notice_banner_decision(NoticeSeen{100.0, false}, true, 117.9);
  EXPECT_TRUE(late.draw);
  ASSERT_TRUE(late.repaint_after);
  EXPECT_NEAR(117.9 + *late.repaint_after, 118.0, 1e-9);
}

class Banner : public ::testing::Test {
 protected:
  Banner() { h.strict_layout(true); }
  // A frame at the input time `at`.
  ui::FullOutput frame_at(double at, const std::function<void(ui::Ui&)>& body,
                          std::vector<ui::Event> events = {}) {
    // Holds back one step of 1/60 s, which the frame itself adds to the clock, so that the body
    // runs at `at` and not a step later.
    h.advance(at - h.time() - 1.0 / 60.0);
    return h.panel_frame(body, std::move(events));
  }
  // The pointer leads into `out`, so the caller keeps that output alive for as long as it reads
  // the node.
  static const ui::AccessNode* node(const ui::FullOutput& out, std::string_view label) {
    for (const auto& n : out.platform_output.accessibility) {
      if (n.info.label == label) {
        return &n;
      }
    }
    return nullptr;
  }
  static std::optional<double> repaint(const ui::FullOutput& out) {
    const auto it = out.viewport_output.find(ui::root_viewport_id());
    return it == out.viewport_output.end() ? std::nullopt : it->second.repaint_delay;
  }
  test::FrameHarness h;
};

TEST_F(Banner, AnExpiringNoticeIsGoneEighteenSecondsAfterItsFirstSight) {
  const std::string key = "Cihaz güveni doğrulandı.";
  // Sets the first sight to 100 s before anything is drawn; an unregistered notice would never
  // expire.
  track_seen_notices(h.ctx(), {key}, 100.0);
  auto body = [&](ui::Ui& ui) { notice_banner_ui(ui, key, current_palette().warning, true); };
  const auto shown = frame_at(117.9, body);
  EXPECT_NE(node(shown, "Kapat"), nullptr);
  ASSERT_TRUE(repaint(shown));
  // About 0.1 s is left: the upper bound keeps the next frame from coming late, the lower one
  // rules out an immediate repaint.
  EXPECT_LE(*repaint(shown), 0.1 + 1e-6);
  EXPECT_GT(*repaint(shown), 0.05);
  // The frame clock is a sum of steps: a hair past 118 s, so that rounding
  // cannot put it a hair before (the rule itself is tested at 118 s above).
  const auto gone = frame_at(118.0 + 1e-6, body);
  EXPECT_EQ(node(gone, "Kapat"), nullptr);
}

TEST_F(Banner, ADismissedNoticeStaysDismissedWhileItIsCurrent) {
  const std::string key = "Bağlantı sunucusuna ulaşılamıyor.";
  track_seen_notices(h.ctx(), {key}, 10.0);
  auto body = [&](ui::Ui& ui) { notice_banner_ui(ui, key, current_palette().danger, false); };
  const auto out = frame_at(11.0, body);
  const ui::AccessNode* close = node(out, "Kapat");
  ASSERT_NE(close, nullptr);
  const ui::Pos2 at = close->rect.center();
  frame_at(11.1, body, {Headless::move(at)});
  frame_at(11.2, body, {Headless::press(at)});
  frame_at(11.3, body, {Headless::release(at)});
  EXPECT_TRUE(notice_seen(h.ctx(), key)->dismissed);
  for (double t : {12.0, 50.0, 500.0}) {
    // Registering the same key again must not reset its record. This notice does not expire, so
    // only the dismissal can hide it.
    track_seen_notices(h.ctx(), {key}, t);
    EXPECT_EQ(node(frame_at(t, body), "Kapat"), nullptr) << t;
  }
  // Once it stops being current and comes back it is new again.
  track_seen_notices(h.ctx(), {}, 501.0);
  track_seen_notices(h.ctx(), {key}, 502.0);
  EXPECT_NE(node(frame_at(502.0, body), "Kapat"), nullptr);
}

}  // namespace
}  // namespace ostrel::client_ui
