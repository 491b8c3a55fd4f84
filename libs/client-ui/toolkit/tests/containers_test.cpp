// Containers own their rectangle before their content is drawn: panels
// inside a region take their strip first and the central panel gets only
// what they leave; a scroll area is as wide as its container whatever its
// content measured.
#include "ostrel/ui/containers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::ui {
namespace {

using test::Headless;

enum class Side { Left, Right, Top, Bottom };

TEST(Panels, TheCentralPanelInsideARegionGetsOnlyWhatThePanelsAroundItLeave) {
  struct Case {
    const char* name;
    std::vector<std::pair<Side, float>> panels;
    Rect central;
  };
  // The region is the 800 x 600 window; panels of exact sizes.
  const std::vector<Case> cases = {
      {"bottom", {{Side::Bottom, 80}}, Rect::from_min_max({0, 0}, {800, 520})},
      {"top and bottom",
       {{Side::Top, 50}, {Side::Bottom, 80}},
       Rect::from_min_max({0, 50}, {800, 520})},
      {"left", {{Side::Left, 300}}, Rect::from_min_max({300, 0}, {800, 600})},
      {"right", {{Side::Right, 76}}, Rect::from_min_max({0, 0}, {724, 600})},
      {"left, right, then bottom",
       {{Side::Left, 300}, {Side::Right, 76}, {Side::Bottom, 60}},
       Rect::from_min_max({300, 0}, {724, 540})},
  };
  for (const Case& c : cases) {
    Headless h({800, 600});
    Rect central;
    std::vector<Rect> panel_rects;
    Rect last_button;
    auto body = [&](Ui& ui) {
      panel_rects.clear();
      int n = 0;
      for (const auto& [side, size] : c.panels) {
        const std::string id = "panel" + std::to_string(n++);
        const Frame none = Frame::none();
        InnerResponse<void> r{};
        switch (side) {
          case Side::Left:
            r = SidePanel::left(id).exact_width(size).frame(none).show_inside(ui, [](Ui&) {});
            break;
          case Side::Right:
            r = SidePanel::right(id).exact_width(size).frame(none).show_inside(ui, [](Ui&) {});
            break;
          case Side::Top:
            r = TopBottomPanel::top(id).exact_height(size).frame(none).show_inside(ui, [](Ui&) {});
            break;
          case Side::Bottom:
            r = TopBottomPanel::bottom(id).exact_height(size).frame(none).show_inside(ui,
                                                                                      [](Ui&) {});
            break;
        }
        panel_rects.push_back(r.response.rect);
      }
      central = CentralPanel()
                    .frame(Frame::none())
                    .show_inside(ui,
                                 [&](Ui& inner) {
                                   // Content at the very bottom of what the
                                   // central panel was given.
                                   inner.add_space(inner.available_height() - 20.0f);
                                   last_button = inner.button("altta").rect;
                                 })
                    .response.rect;
    };
    for (int i = 0; i < 3; ++i) {
      h.panel_frame(body);
    }
    EXPECT_EQ(central, c.central) << c.name;
    for (const Rect& p : panel_rects) {
      EXPECT_FALSE(p.intersect(central).is_positive()) << c.name;
      EXPECT_FALSE(p.intersect(last_button).is_positive()) << c.name;
    }
  }
}

TEST(ScrollArea, IsAsWideAsItsContainerAndLaysItsContentOutInThatWidth) {
  // A form of short rows in a wide window: the area does not shrink to the
  // rows, and neither does the room its content is laid out in, however
  // many frames pass (each frame measures the last one's content).
  Headless h({1100, 700});
  ScrollAreaOutput out;
  float content_width = 0.0f;
  bool wide = false;
  auto body = [&](Ui& ui) {
    out = ScrollArea::vertical().id_salt("form").show(ui, [&](Ui& s) {
      content_width = s.available_width();
      s.label("Hedef port");
      if (wide) {
        s.allocate_space({s.available_width(), 20});
      }
    });
  };
  for (int i = 0; i < 6; ++i) {
    h.panel_frame(body);
    EXPECT_FLOAT_EQ(out.inner_rect.width(), 1100.0f) << "frame " << i;
    EXPECT_FLOAT_EQ(content_width, 1100.0f) << "frame " << i;
  }
  // Content as wide as the room stays there too.
  wide = true;
  for (int i = 0; i < 3; ++i) {
    h.panel_frame(body);
  }
  EXPECT_FLOAT_EQ(out.inner_rect.width(), 1100.0f);
  EXPECT_FLOAT_EQ(out.content_size.x, 1100.0f);
}

TEST(ScrollArea, AShortListTakesOnlyItsHeightAndAHorizontalStripItsRowsHeight) {
  Headless h({600, 500});
  ScrollAreaOutput list, strip;
  auto body = [&](Ui& ui) {
    list = ScrollArea::vertical().id_salt("list").max_height(300).show(ui, [](Ui& s) {
      for (int k = 0; k < 3; ++k) {
        s.allocate_space({100, 20});
      }
    });
    strip = ScrollArea::horizontal().id_salt("strip").show(ui, [](Ui& s) {
      s.horizontal([](Ui& row) {
        for (int k = 0; k < 40; ++k) {
          row.allocate_space({30, 24});
        }
      });
    });
  };
  for (int i = 0; i < 4; ++i) {
    h.panel_frame(body);
  }
  EXPECT_FLOAT_EQ(list.inner_rect.width(), 600.0f);
  EXPECT_NEAR(list.inner_rect.height(), list.content_size.y, 0.5f);
  EXPECT_LT(list.inner_rect.height(), 300.0f);
  EXPECT_FLOAT_EQ(strip.inner_rect.width(), 600.0f);
  EXPECT_GT(strip.content_size.x, 600.0f);
  EXPECT_NEAR(strip.inner_rect.height(), strip.content_size.y, 0.5f);
}

}  // namespace
}  // namespace ostrel::ui
