// Frames that skip drawing: the refresh rhythm, what a callback may do in
// such a frame without a drawn frame following, and what it carries over to
// the drawn frame that then follows at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "headless.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::ui {
namespace {

using test::Headless;

RawInput skipped_input(double time) {
  RawInput in;
  in.viewport_id = root_viewport_id();
  in.time = time;
  in.focused = true;
  return in;
}

void sleep_s(double s) {
  std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

TEST(SkippedDrawing, TheRefreshRhythmIsItsOwnKindOfRequestAndSkippedFramesKeepIt) {
  Headless h;
  std::atomic<int> wakes{0};
  h.ctx().set_request_repaint_callback([&] { ++wakes; });
  h.panel_frame([](Ui& u) {
    u.label("bekle");
    u.ctx().request_refresh_after(0.05);
  });
  // Asked inside a pass: no wake; a refresh, not a repaint.
  EXPECT_EQ(wakes.load(), 0);
  EXPECT_EQ(h.ctx().refresh_interval(), std::optional<double>(0.05));
  ASSERT_TRUE(h.ctx().repaint_delay().has_value());
  EXPECT_LE(*h.ctx().repaint_delay(), 0.05);
  sleep_s(0.06);
  EXPECT_TRUE(h.ctx().has_requested_refresh());
  EXPECT_FALSE(h.ctx().has_requested_repaint());
  int runs = 0;
  bool skipped = false;
  double seen_time = 0;
  EXPECT_FALSE(h.ctx().run_without_drawing(skipped_input(7.5), [&](Context& c) {
    ++runs;
    skipped = c.drawing_skipped();
    seen_time = c.input().time;
  }));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(skipped);
  EXPECT_FALSE(h.ctx().drawing_skipped());
  EXPECT_EQ(seen_time, 7.5);
  // The rhythm goes on from the skipped frame, as the drawn one asked.
  EXPECT_FALSE(h.ctx().has_requested_refresh());
  EXPECT_EQ(h.ctx().refresh_interval(), std::optional<double>(0.05));
  ASSERT_TRUE(h.ctx().repaint_delay().has_value());
  EXPECT_GT(*h.ctx().repaint_delay(), 0.02);
  // A drawn frame answers the rhythm before it is due: it goes on from the
  // frame's own request.
  h.panel_frame([](Ui& u) {
    u.label("bekle");
    u.ctx().request_refresh_after(0.5);
  });
  EXPECT_EQ(h.ctx().refresh_interval(), std::optional<double>(0.5));
  ASSERT_TRUE(h.ctx().repaint_delay().has_value());
  EXPECT_GT(*h.ctx().repaint_delay(), 0.4);
  // A later deadline stays across skipped frames and comes due on time.
  h.panel_frame([](Ui& u) {
    u.label("bekle");
    u.ctx().request_refresh_after(0.03);
    u.ctx().request_repaint_after(0.6);
  });
  for (int i = 0; i < 4; ++i) {
    sleep_s(0.04);
    EXPECT_TRUE(h.ctx().has_requested_refresh());
    EXPECT_FALSE(h.ctx().run_without_drawing(skipped_input(8.0 + i), [](Context&) {}));
  }
  sleep_s(0.5);
  EXPECT_TRUE(h.ctx().has_requested_repaint()) << "the deadline, kept";
  // A drawn frame at the rhythm's time answers a deadline not yet due too:
  // its widgets ask again for what they still need.
  h.panel_frame([](Ui& u) {
    u.label("bekle");
    u.ctx().request_refresh_after(0.03);
    u.ctx().request_repaint_after(0.6);
  });
  sleep_s(0.04);
  h.panel_frame([](Ui& u) { u.label("bekle"); });
  EXPECT_FALSE(h.ctx().repaint_delay().has_value());
  // A drawn frame that asks for no rhythm ends it: nothing is kept.
  h.panel_frame([](Ui& u) { u.label("bekle"); });
  EXPECT_FALSE(h.ctx().refresh_interval().has_value());
  EXPECT_FALSE(h.ctx().repaint_delay().has_value());
  // A refresh asked from another thread wakes the loop.
  std::thread t([&] { h.ctx().request_refresh_after(0.0); });
  t.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(h.ctx().has_requested_refresh());
}

TEST(SkippedDrawing, WhatTheCallbackAsksForDecidesWhetherADrawnFrameFollows) {
  const ViewportId other = Id::new_(std::string_view("ostrel-chat")).with(3);
  const Id anim = Id::new_(std::string_view("switch"));
  struct Case {
    const char* what;
    std::function<void(Context&)> update;
    bool draw;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Context&) {}, false},
      {"reads its input and the window's facts",
       [](Context& c) {
         (void)c.input().time;
         (void)c.viewport_info(root_viewport_id());
       },
       false},
      {"a repaint later", [](Context& c) { c.request_repaint_after(0.5); }, false},
      {"the rhythm again", [](Context& c) { c.request_refresh_after(0.08); }, false},
      {"the theme it has", [](Context& c) { c.set_theme(c.theme()); }, false},
      {"a repaint now", [](Context& c) { c.request_repaint(); }, true},
      {"a command to the main window", [](Context& c) { c.send_viewport_cmd(vc::Title{"yeni"}); },
       true},
      {"a command to another window",
       [&](Context& c) { c.send_viewport_cmd_to(other, vc::Focus{}); }, true},
      {"an immediate viewport",
       [&](Context& c) {
         c.show_viewport_immediate(other, ViewportBuilder{},
                                   [](Context&, ViewportClass) { ADD_FAILURE() << "ran"; });
       },
       true},
      {"a pass to repeat", [](Context& c) { c.request_discard("test"); }, true},
      {"text to copy", [](Context& c) { c.copy_text("kopya"); }, true},
      {"another theme",
       [](Context& c) { c.set_theme(c.theme() == Theme::Dark ? Theme::Light : Theme::Dark); },
       true},
      {"another zoom", [](Context& c) { c.set_zoom_factor(c.zoom_factor() * 2.0f); }, true},
      {"an animation that moves", [&](Context& c) { c.animate_bool_with_time(anim, true, 0.3f); },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Headless h;
    // The animation's value starts at false in a drawn frame.
    h.frame([&](Context& c) {
      c.animate_bool_with_time(anim, false, 0.3f);
      CentralPanel().show(c, [](Ui& u) { u.label("bekle"); });
    });
    EXPECT_EQ(h.ctx().run_without_drawing(skipped_input(h.time() + 0.08), k.update), k.draw);
  }
}

TEST(SkippedDrawing, TheFollowingDrawnFrameCarriesWhatTheSkippedOneSentAndTheWholeTime) {
  Headless h;
  h.panel_frame([](Ui& u) { u.label("bekle"); });
  const double drawn_at = h.time();
  EXPECT_TRUE(h.ctx().run_without_drawing(skipped_input(drawn_at + 0.5), [](Context& c) {
    c.send_viewport_cmd(vc::Title{"yeni"});
    c.copy_text("kopya");
  }));
  h.advance(0.5 - 1.0 / 60.0);  // the drawn frame has the same time
  float dt = 0;
  const FullOutput out = h.frame([&](Context& c) {
    dt = c.input().unstable_dt;
    CentralPanel().show(c, [](Ui& u) { u.label("bekle"); });
  });
  EXPECT_NEAR(dt, 0.5, 1e-6);
  ASSERT_EQ(out.commands.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<vc::Title>(out.commands[0]));
  EXPECT_EQ(std::get<vc::Title>(out.commands[0]).text, "yeni");
  ASSERT_EQ(out.platform_output.commands.size(), 1u);
  const auto* copy = std::get_if<command::CopyText>(&out.platform_output.commands[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text, "kopya");
  // Nothing more is carried into the frame after.
  const FullOutput next = h.panel_frame([](Ui& u) { u.label("bekle"); });
  EXPECT_TRUE(next.commands.empty());
  EXPECT_TRUE(next.platform_output.commands.empty());
}

TEST(SkippedDrawing, AFrameWithInputOrNeverDrawnIsNotSkipped) {
  Headless h;
  int runs = 0;
  const auto count = [&](Context&) { ++runs; };
  EXPECT_TRUE(h.ctx().run_without_drawing(skipped_input(1.0), count));
  h.panel_frame([](Ui& u) { u.label("bekle"); });
  RawInput with_event = skipped_input(h.time() + 0.08);
  with_event.events.push_back(Headless::move({10, 10}));
  EXPECT_TRUE(h.ctx().run_without_drawing(std::move(with_event), count));
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace ostrel::ui
