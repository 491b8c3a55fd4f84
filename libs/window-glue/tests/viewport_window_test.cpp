// Viewport settings and commands against a recording window.
#include "ostrel/window_glue/viewport_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_window.hpp"
#include "ostrel/window_glue/log.hpp"

namespace ostrel::window_glue {
namespace {

using test::FakeWindow;

struct Logged {
  std::vector<std::string> lines;
  Logged() {
    set_log_sink([this](LogLevel, const std::string& l) { lines.push_back(l); });
  }
  ~Logged() { set_log_sink({}); }
};

TEST(ViewportWindow, CreationAttributesAreLogicalAndTheSecondPassUsesTheRealScale) {
  auto ctx = ui::Context::create();
  ui::ViewportBuilder b;
  b.with_title("ostrel - Uzaktan Kontrol")
      .with_inner_size({800, 600})
      .with_min_inner_size({340, 420});
  const WindowAttributes a = window_attributes_for_viewport(*ctx, b);
  EXPECT_EQ(a.title, "ostrel - Uzaktan Kontrol");
  EXPECT_EQ(a.inner_size, (ui::Vec2{800, 600}));
  EXPECT_TRUE(a.decorations);
  EXPECT_TRUE(a.visible);
  EXPECT_TRUE(a.active);
  EXPECT_FALSE(a.undecorated_shadow);
  // A viewport without a title gets the placeholder.
  EXPECT_FALSE(window_attributes_for_viewport(*ctx, ui::ViewportBuilder{}).title.empty());
  ui::ViewportBuilder undecorated;
  undecorated.decorations = false;
  EXPECT_TRUE(window_attributes_for_viewport(*ctx, undecorated).undecorated_shadow);

  FakeWindow w;
  w.scale = 1.5f;
  apply_viewport_settings_after_create(*ctx, w, b);
  ASSERT_FALSE(w.calls.empty());
  EXPECT_EQ(w.calls[0], "size 1200x900");
  EXPECT_EQ(w.min_size, (PixelSize{510, 630}));
}

TEST(ViewportWindow, SizeCommandsAndTheirLimits) {
  auto ctx = ui::Context::create();
  FakeWindow w;
  ui::ViewportInfo info;
  std::vector<ActionRequested> actions;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  apply_viewport_commands(
      *ctx, info,
      {ui::vc::InnerSize{{0, 0}}, ui::vc::MinInnerSize{{0, 0}}, ui::vc::MaxInnerSize{{100, nan}}},
      w, actions);
  EXPECT_EQ(w.calls.front(), "size 1x1");
  EXPECT_FALSE(w.min_size.has_value());
  EXPECT_FALSE(w.max_size.has_value());
  // Applied at once: the info's rectangles follow.
  ASSERT_TRUE(info.inner_rect.has_value());
  EXPECT_EQ(info.inner_rect->size(), (ui::Vec2{1, 1}));
  apply_viewport_commands(
      *ctx, info, {ui::vc::MinInnerSize{{10, 0}}, ui::vc::ResizeIncrements{ui::Vec2{10.5f, 0.4f}}},
      w, actions);
  EXPECT_EQ(w.min_size, (PixelSize{10, 0}));
  EXPECT_EQ(w.increments, (std::make_pair(11u, 0u)));
}

TEST(ViewportWindow, CommandsThatDependOnFocusAndMonitors) {
  auto ctx = ui::Context::create();
  Logged log;
  FakeWindow w;
  ui::ViewportInfo info;
  std::vector<ActionRequested> actions;
  w.monitors = 2;
  apply_viewport_commands(
      *ctx, info,
      {ui::vc::FullscreenOnMonitor{2}, ui::vc::StartDrag{},
       ui::vc::RequestUserAttention{ui::UserAttentionType::Informational}, ui::vc::Focus{}},
      w, actions);
  // Monitor 2 of two: a warning and nothing else; an unfocused window does
  // not start a drag; attention and focus go to it.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"attention", "focus"}));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("2"), std::string::npos);
  w.calls.clear();
  w.focused = true;
  apply_viewport_commands(
      *ctx, info,
      {ui::vc::RequestUserAttention{ui::UserAttentionType::Critical}, ui::vc::Focus{},
       ui::vc::StartDrag{}, ui::vc::RequestUserAttention{ui::UserAttentionType::Reset}},
      w, actions);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"drag", "attention reset"}));
}

TEST(ViewportWindow, CloseScreenshotClipboardAndTheRestInOrder) {
  auto ctx = ui::Context::create();
  FakeWindow w;
  ui::ViewportInfo info;
  std::vector<ActionRequested> actions;
  apply_viewport_commands(
      *ctx, info,
      {ui::vc::Close{}, ui::vc::Title{"Sohbet · Ayşe"}, ui::vc::Visible{false},
       ui::vc::Minimized{true}, ui::vc::Decorations{false}, ui::vc::CursorPosition{{10.5f, -2.5f}},
       ui::vc::Screenshot{7}, ui::vc::RequestPaste{}},
      w, actions);
  EXPECT_EQ(info.close_requests, 1);
  EXPECT_EQ(info.minimized, true);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"title Sohbet · Ayşe", "hide", "minimize",
                                               "undecorated", "shadow", "pointer 11,-3"}));
  EXPECT_EQ(actions, (std::vector<ActionRequested>{{ActionRequested::Kind::Screenshot, 7},
                                                   {ActionRequested::Kind::Paste, 0}}));
  EXPECT_EQ(round_to_pixel(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(round_to_pixel(1e20f), std::numeric_limits<int>::max());
}

TEST(ViewportWindow, InfoOfAMinimisedWindowHasNoRectanglesButItsMonitor) {
  auto ctx = ui::Context::create();
  FakeWindow w;
  w.scale = 2.0f;
  ui::ViewportInfo info;
  refresh_viewport_info(info, *ctx, w);
  ASSERT_TRUE(info.inner_rect.has_value());
  EXPECT_EQ(*info.inner_rect, ui::Rect::from_min_size({50, 25}, {400, 300}));
  EXPECT_EQ(info.outer_rect->size(), (ui::Vec2{410, 320}));
  EXPECT_EQ(info.native_pixels_per_point, 2.0f);
  w.minimized = true;
  refresh_viewport_info(info, *ctx, w);
  EXPECT_FALSE(info.inner_rect.has_value());
  EXPECT_FALSE(info.outer_rect.has_value());
  EXPECT_EQ(info.monitor_size, (ui::Vec2{960, 540}));
  EXPECT_EQ(info.minimized, true);
}

TEST(ViewportWindow, IconsNeedMatchingBytes) {
  Logged log;
  ui::IconData good{std::vector<std::uint8_t>(16 * 16 * 4, 255), 16, 16};
  ui::IconData bad{std::vector<std::uint8_t>(10, 0), 16, 16};
  EXPECT_TRUE(icon_to_native(good).has_value());
  EXPECT_FALSE(icon_to_native(bad).has_value());
  EXPECT_FALSE(icon_to_native(ui::IconData{}).has_value());
  EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace ostrel::window_glue

namespace ostrel::window_glue {
namespace {

TEST(ViewportWindow, InfoKnowsTheMonitorsOriginUsableAreaAndScaleInPoints) {
  auto ctx = ui::Context::create();
  FakeWindow w;
  w.scale = 2.0f;
  ui::ViewportInfo info;
  refresh_viewport_info(info, *ctx, w);
  EXPECT_FALSE(info.monitor_rect.has_value());
  // A second monitor right of the first, with a panel along its top.
  MonitorFacts m;
  m.origin = {1920, 0};
  m.size = {2560, 1440};
  m.usable_origin = {1920, 40};
  m.usable_size = {2560, 1400};
  m.scale = 1.5f;
  w.monitor_facts = m;
  refresh_viewport_info(info, *ctx, w);
  EXPECT_EQ(info.monitor_rect, ui::Rect::from_min_size({960, 0}, {1280, 720}));
  EXPECT_EQ(info.monitor_usable_rect, ui::Rect::from_min_size({960, 20}, {1280, 700}));
  EXPECT_EQ(info.monitor_scale, 1.5f);
}

}  // namespace
}  // namespace ostrel::window_glue
