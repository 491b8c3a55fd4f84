// The frame harness itself: pages drawn inside the main window's real
// containers, the layout check in every frame (failing the test when strict)
// and the windows a frame shows rendered in passes of their own.
#include "frame_harness.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::test {
namespace {

TEST(FrameHarness, APageIsDrawnInThePageAreaBetweenTheColumnAndTheRail) {
  i18n::set_ui_language(i18n::Language::Turkish);
  FrameHarness h;
  ui::Rect button;
  float width = 0.0f;
  const auto body = h.as_page([&](ui::Ui& ui) {
    width = ui.available_width();
    button = ui.button("Sayfanın düğmesi").rect;
  });
  for (int i = 0; i < 3; ++i) {
    h.frame(body);
  }
  // The column is 300 wide, the rail 76, the page's margins 22.
  EXPECT_FLOAT_EQ(button.min.x, 322.0f);
  EXPECT_FLOAT_EQ(button.min.y, 22.0f);
  EXPECT_GT(width, 1248.0f - 300.0f - 76.0f - 44.0f - 20.0f);
  EXPECT_LE(width, 1248.0f - 300.0f - 76.0f - 44.0f);
  // The column's own cards and the rail are there too.
  EXPECT_TRUE(h.find("Bağlan"));
  EXPECT_TRUE(h.find("Ayarlar"));
}

TEST(FrameHarness, AColumnCardIsDrawnAfterTheColumnsCards) {
  i18n::set_ui_language(i18n::Language::Turkish);
  FrameHarness h;
  ui::Rect button;
  const auto body = h.as_column([&](ui::Ui& ui) { button = ui.button("Kartın düğmesi").rect; });
  for (int i = 0; i < 3; ++i) {
    h.frame(body);
  }
  EXPECT_GE(button.min.x, 16.0f);
  EXPECT_LE(button.max.x, 284.0f);
  EXPECT_GT(button.min.y, 100.0f);
}

TEST(FrameHarness, EveryFrameIsCheckedAndAStrictHarnessFailsOnAReport) {
  FrameHarness h({400, 300});
  // A control without a text of its own, half outside the window.
  const auto body = FrameHarness::as_panel([](ui::Ui& ui) {
    ui.allocate_rect(ui::Rect::from_min_size({350, 10}, {120, 30}), ui::Sense::click_only())
        .widget_info([] {
          ui::WidgetInfo i;
          i.type = ui::WidgetType::ImageButton;
          i.label = "Pencerenin dışında";
          return i;
        });
  });
  // Strict from the start (unless OSTREL_LAYOUT_CHECK=0 asks to only look).
  EXPECT_EQ(h.layout_strict(), layout_check_strict_by_default());
  if (std::getenv("OSTREL_LAYOUT_CHECK") == nullptr) {
    EXPECT_TRUE(h.layout_strict());
  }
  h.strict_layout(false);
  h.frame(body);
  ASSERT_EQ(h.layout_reports().size(), 1u);
  EXPECT_EQ(h.layout_reports()[0].rfind("main: outside its window: ", 0), 0u);
  h.strict_layout(true);
  h.clear_layout_reports();
  EXPECT_NONFATAL_FAILURE(h.frame(body), "layout check, frame");
  // Each report fails once.
  h.frame(body);
}

TEST(FrameHarness, TheWindowsAFrameShowsAreRenderedAtTheirSizeAndChecked) {
  FrameHarness h;
  h.strict_layout(false);  // the window is laid out badly on purpose
  h.open_windows();
  const ui::ViewportId id = ui::Id::new_(std::string_view("ikinci"));
  ui::Vec2 seen;
  const FrameHarness::Body body = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("ana"); });
    ui::ViewportBuilder b;
    b.with_title("İkinci pencere").with_inner_size({420, 300});
    c.show_viewport_immediate(id, b, [&](ui::Context& cc, ui::ViewportClass) {
      seen = cc.screen_rect().size();
      ui::CentralPanel().show(cc, [](ui::Ui& u) {
        u.allocate_ui_at_rect(ui::Rect::from_min_size({400, 10}, {100, 30}),
                              ui::Layout::top_down(ui::Align::Min),
                              [](ui::Ui& w) { w.button("Taşan"); });
      });
    });
  };
  h.frame(body);
  EXPECT_EQ(seen, (ui::Vec2{420, 300}));
  EXPECT_EQ(h.window_titles(), std::vector<std::string>{"İkinci pencere"});
  ASSERT_FALSE(h.layout_reports().empty());
  EXPECT_EQ(h.layout_reports()[0].rfind("İkinci pencere: outside its window", 0), 0u);
  EXPECT_TRUE(h.find_in_window("İkinci pencere", "Taşan"));
}

}  // namespace
}  // namespace ostrel::client_ui::test
