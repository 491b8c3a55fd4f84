// The layout check as a table: a small frame for each fault it reports, and
// beside it the sound form of the same frame, which it must leave alone.
#include "ostrel/ui/layout_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "headless.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::ui {
namespace {

using test::Headless;

// Runs small frames through a headless context with the layout check switched on and compares the
// faults it reports with the ones expected. A table supplies the frames: each row pairs a drawing
// callback with its expected faults and, if needed, input events. One test draws every row in a
// fresh 800 by 600 window, several times over, and judges the last output. Two further tests cover
// the switched-off state with its list of allowances, and the exact wording of a report. Most
// frames place controls and texts at fixed coordinates, so the expected fault follows from the
// numbers.
Rect at(float x, float y, float w, float h) {
  return Rect::from_min_size({x, y}, {w, h});
}

// A control of exactly this rectangle (a button's description).
Response control_at(Ui& ui, Rect r, std::string label, Sense sense = Sense::click_only()) {
  // The rectangle is taken as given and the label plays no part in its size, so overlaps and
  // overruns depend on coordinates alone. The label still matters: it is the name a report prints
  // for the control.
  Response resp = ui.allocate_rect(r, sense);
  // The closure holds label by reference, a parameter that ends with this function, so it is valid
  // only for a call made before control_at returns.
  resp.widget_info([&] {
    WidgetInfo i;
    i.type = WidgetType::Button;
    i.label = label;
    return i;
  });
  return resp;
}

// On one line this has to be wider than every box it is meant to overflow, the widest being 300. A
// shorter text would fit, and the cut, too-wide and ellipsis rows would lose their faults.
const std::string kLong =
    "Bu oturum destek veren kişi tarafından kaydediliyor; kayıt onun bilgisayarında saklanır.";

// List each kind of fault once per row: the test removes repeats from what was reported but not
// from this list, so a kind written twice could never match.
struct Case {
  const char* name;
  // Called again for each of the row's frames, so it must be repeatable: the popup rows, for
  // instance, first ask whether their popup is already open.
  std::function<void(Context&)> frame;
  // The faults expected, in any order (empty: a sound frame).
  std::vector<LayoutFault> faults;
  // Delivered with the first frame alone. Being last and defaulted, it can be left out by rows
  // that need no input.
  std::vector<Event> events = {};
};

// With an empty frame the panel adds no margin or fill of its own, so neither can shift a body's
// automatic layout or count as something painted.
void panel(Context& c, const std::function<void(Ui&)>& body) {
  CentralPanel().frame(Frame::none()).show(c, body);
}

std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"a column of labels and buttons",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      ui.label("Bağlantı kodunuz");
                      ui.button("Kabul Et");
                      ui.button("Reddet");
                    });
                  },
                  {}});
  // Only the width is zero (x runs from 10 to 10) while the height is 20: one empty side is enough
  // for the fault.
  list.push_back(
      {"a control of no width",
       [](Context& c) { panel(c, [](Ui& ui) { control_at(ui, at(10, 10, 0, 20), "x"); }); },
       {LayoutFault::ZeroSize}});
  list.push_back({"a control laid out at no number (an unbounded room's middle)",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      // Comparisons with NaN are false, so a plain "height <= 0" test would let
                      // this rectangle through. The row demands that it counts as having no size,
                      // though its width is a sound 80.
                      const float nan = std::numeric_limits<float>::quiet_NaN();
                      control_at(ui, Rect::from_min_max({10, nan}, {90, nan}), "Giriş yap");
                    });
                  },
                  {LayoutFault::ZeroSize}});
  list.push_back({"a control past the window's right edge",
                  [](Context& c) {
                    // 760 + 80 = 840, which is 40 past the 800 wide window.
                    panel(c, [](Ui& ui) { control_at(ui, at(760, 10, 80, 20), "Oturumu bitir"); });
                  },
                  {LayoutFault::OutsideWindow}});
  // The bottom edge lies at 590 + 30 = 620 in a window 600 high, while the sides are well inside.
  list.push_back(
      {"a control below the window's bottom edge",
       [](Context& c) { panel(c, [](Ui& ui) { control_at(ui, at(10, 590, 80, 30), "Reddet"); }); },
       {LayoutFault::OutsideWindow}});
  list.push_back({"a text cut by the clip of its region",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      ui.allocate_ui_at_rect(at(10, 10, 120, 40), Layout::top_down(Align::Min),
                                             [](Ui& box) {
                                               // The clip equals the region, x 10 to 130. extend()
                                               // leaves the text at its full width rather than
                                               // fitting it to the region, so its end falls outside
                                               // the clip.
                                               box.set_clip_rect(at(10, 10, 120, 40));
                                               box.add(Label(WidgetText(kLong)).extend());
                                             });
                    });
                  },
                  {LayoutFault::Cut}});
  list.push_back({"the same text meant to be cut there",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      ui.allocate_ui_at_rect(
                          at(10, 10, 120, 40), Layout::top_down(Align::Min), [](Ui& box) {
                            box.set_clip_rect(at(10, 10, 120, 40));
                            // Declared on the box before the label is added to it, and the one
                            // difference from the row above. The reason string is also output: the
                            // frame lists it among its layout allowances.
                            box.allow_layout(LayoutAllowance::Clipped, "a picture shown in part");
                            box.add(Label(WidgetText(kLong)).extend());
                          });
                    });
                  },
                  {}});
  list.push_back({"rows scrolled out of a vertical scroll area",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      ScrollArea::vertical().max_height(100).show(ui, [](Ui& s) {
                        // Thirty rows cannot fit in a height of 100, as each would have to be
                        // under 3.4 high. Some are therefore hidden by the clip, and must pass
                        // because scrolling reaches them.
                        for (int k = 0; k < 30; ++k) {
                          s.button("satır " + std::to_string(k));
                        }
                      });
                    });
                  },
                  {}});
  list.push_back({"a row wider than a vertical scroll area",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      ui.allocate_ui_at_rect(
                          at(0, 0, 300, 200), Layout::top_down(Align::Min), [](Ui& box) {
                            // The area scrolls up and down only, so nothing brings the text's far
                            // end into view. That gives two faults: the content is too wide for
                            // the area, and the text itself is cut.
                            ScrollArea::vertical().show(
                                box, [](Ui& s) { s.add(Label(WidgetText(kLong)).extend()); });
                          });
                    });
                  },
                  {LayoutFault::TooWide, LayoutFault::Cut}});
  list.push_back(
      {"the same row in an area that scrolls sideways",
       [](Context& c) {
         panel(c, [](Ui& ui) {
           ui.allocate_ui_at_rect(at(0, 0, 300, 200), Layout::top_down(Align::Min), [](Ui& box) {
             // Same box and same text as before; being able to scroll sideways is what clears both
             // faults.
             ScrollArea::both().show(box, [](Ui& s) { s.add(Label(WidgetText(kLong)).extend()); });
           });
         });
       },
       {}});
  // The first spans x 10 to 110 and y 10 to 40, the second x 80 to 180 and y 20 to 50, so they
  // share a patch 30 wide and 20 high.
  list.push_back({"two controls that overlap",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      control_at(ui, at(10, 10, 100, 30), "Kabul Et");
                      control_at(ui, at(80, 20, 100, 30), "Reddet");
                    });
                  },
                  {LayoutFault::Covered}});
  // The button, x 200 to 280 and y 60 to 90, lies wholly inside the card, x 10 to 310 and y 10 to
  // 110, and comes later. Unlike the partial overlap above, this nesting is sound.
  list.push_back({"a button on a clickable card drawn before it",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      control_at(ui, at(10, 10, 300, 100), "kart");
                      control_at(ui, at(200, 60, 80, 30), "Bağlan");
                    });
                  },
                  {}});
  // The same two rectangles as in the row before, in the opposite order. The card now comes last
  // and hides the whole button, so drawing order alone makes the fault.
  list.push_back({"a clickable card drawn over its button",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      control_at(ui, at(200, 60, 80, 30), "Bağlan");
                      control_at(ui, at(10, 10, 300, 100), "kart");
                    });
                  },
                  {LayoutFault::Covered}});
  list.push_back({"a text that runs under a switch",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      const FontId f = ui.style().font_of(TextStyle::body());
                      // Painted straight through the painter, so the text reserves no space and
                      // nothing moves the switch away. It starts at x 10 and the switch at 60, so
                      // any width over 50 runs under it.
                      ui.painter().text({10, 20}, Align2::left_center(),
                                        "Mikrofonum (sesli görüşme)", f, Color32::white());
                      control_at(ui, at(60, 10, 40, 20), "Mikrofonum (sesli görüşme)");
                    });
                  },
                  {LayoutFault::Overlap}});
  list.push_back(
      {"a chip over a name",
       [](Context& c) {
         panel(c, [](Ui& ui) {
           const FontId f = ui.style().font_of(TextStyle::body());
           ui.painter().text({10, 20}, Align2::left_center(), "Misafir destekçi", f,
                             Color32::white());
           // Starts 30 to the right of the name and 2 lower, inside the name's own line. Neither
           // text is a widget here, so the check has to compare painted texts with each other.
           ui.painter().text({40, 22}, Align2::left_center(), "58:56", f, Color32::white());
         });
       },
       {LayoutFault::Overlap}});
  // Builds a frame callback for either form. The flag is captured by value at each level because
  // the returned callback runs long after this call has ended.
  const auto badge = [](bool declared) {
    return [declared](Context& c) {
      panel(c, [declared](Ui& ui) {
        const Response b = control_at(ui, at(100, 100, 32, 32), "Sohbet");
        // The allowance belongs to this painter, so it covers what is drawn through p and leaves
        // the rest of the Ui under the check.
        const Painter p = declared ? ui.painter_allowing(LayoutAllowance::Overlay,
                                                         "a count badge at its button's corner")
                                   : ui.painter();
        // The button spans 100 to 132 both ways, so the count is centred at 129, 103, just inside
        // the top right corner and across the button's edges.
        p.text({b.rect.max.x - 3.0f, b.rect.min.y + 3.0f}, Align2::center_center(), "3",
               ui.style().font_of(TextStyle::body()), Color32::white());
      });
    };
  };
  list.push_back({"a count at a button's corner", badge(false), {LayoutFault::Overlap}});
  list.push_back({"the same count declared a badge", badge(true), {}});
  list.push_back(
      {"a panel painted over a control",
       [](Context& c) {
         panel(c, [](Ui& ui) {
           control_at(ui, at(10, 500, 100, 30), "Gönder");
           // The fill reaches down to y 560 and is painted after the control at y 500 to 530,
           // hiding it. A painted shape can cover a control as well as another widget can.
           Frame::none().with_fill(Color32::from_gray(30)).paint(ui.painter(), at(0, 0, 800, 560));
         });
       },
       {LayoutFault::Covered}});
  list.push_back({"a central panel after a bottom panel inside a region",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      const Frame filled = Frame::none().with_fill(Color32::from_gray(30));
                      // The bottom panel must come first: it takes its 60 from the region and the
                      // central panel gets what is left. If the central fill spread over the whole
                      // region it would hide the button, as in the row above.
                      TopBottomPanel::bottom("composer")
                          .exact_height(60)
                          .frame(filled)
                          .show_inside(ui, [](Ui& b) { b.button("Gönder"); });
                      CentralPanel().frame(filled).show_inside(ui, [](Ui& m) { m.label("log"); });
                    });
                  },
                  {}});
  list.push_back(
      {"a text that runs out of its card",
       [](Context& c) {
         panel(c, [](Ui& ui) {
           Frame::none()
               .with_fill(Color32::from_gray(40))
               .with_inner_margin(Margin::same(8))
               .show(ui, [](Ui& card) {
                 // This alone sizes the card: 100 by 20 plus a margin of 8 on each side gives 116
                 // by 36. The painted text below reserves nothing, so the card does not grow to
                 // hold it.
                 card.allocate_space({100, 20});
                 const FontId f = card.style().font_of(TextStyle::body());
                 card.painter().text({60, 18}, Align2::left_center(), kLong, f, Color32::white());
               });
         });
       },
       {LayoutFault::OutOfPanel}});
  list.push_back({"a label cut with an ellipsis (its name holds the whole text)",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      ui.set_max_width(200);
                      ui.add(Label(WidgetText(kLong)).truncate());
                    });
                  },
                  {}});
  // Shortened like the label above, but drawn by the painter, so no widget carries the full text
  // for a reader to find.
  list.push_back({"a painted text cut with an ellipsis and nothing holding it whole",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      const FontId f = ui.style().font_of(TextStyle::body());
                      auto g = ui.ctx().fonts().layout_section(
                          kLong, TextFormat::simple(f, Color32::white()),
                          TextWrapping::truncate_at_width(200), 1.0f);
                      ui.painter().galley({10, 10}, *g, Color32::white());
                    });
                  },
                  {LayoutFault::EllipsisWithoutWhole}});
  list.push_back(
      {"the same text whose whole is its area's hover text",
       [](Context& c) {
         panel(c, [](Ui& ui) {
           const FontId f = ui.style().font_of(TextStyle::body());
           auto g = ui.ctx().fonts().layout_section(kLong, TextFormat::simple(f, Color32::white()),
                                                    TextWrapping::truncate_at_width(200), 1.0f);
           ui.painter().galley({10, 10}, *g, Color32::white());
           // The hover area sits where the text was painted and has the same width of 200, so
           // pointing at the shortened text brings up the whole one.
           ui.interact(at(10, 10, 200, 20), Id::new_(std::string_view("t")), Sense::hover())
               .on_hover_text(kLong);
         });
       },
       {}});
  list.push_back({"a text cut short without an ellipsis",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      const FontId f = ui.style().font_of(TextStyle::body());
                      TextWrapping w = TextWrapping::truncate_at_width(200);
                      // Without the overflow character the text just stops at the width, with no
                      // sign that more follows. That is reported as Cut and not as a missing
                      // whole.
                      w.overflow_character.reset();
                      auto g = ui.ctx().fonts().layout_section(
                          kLong, TextFormat::simple(f, Color32::white()), w, 1.0f);
                      ui.painter().galley({10, 10}, *g, Color32::white());
                    });
                  },
                  {LayoutFault::Cut}});
  const auto area_over_button = [](bool overlay) {
    return [overlay](Context& c) {
      panel(c, [](Ui& ui) { control_at(ui, at(100, 100, 100, 30), "Bırak"); });
      Area a(Id::new_(std::string_view("toast")));
      // The content of 200 by 60 placed at 80, 90 reaches 280, 150 and so hides the whole button,
      // which spans 100 to 200 and 100 to 130.
      a.order(Order::Foreground).fixed_pos({80, 90});
      if (overlay) {
        a.overlay("a drop target over the picture while files hover");
      }
      a.show(c, [](Ui& u) {
        Frame::none().with_fill(Color32::from_gray(60)).show(u, [](Ui& in) {
          in.allocate_space({200, 60});
        });
      });
    };
  };
  list.push_back(
      {"a layer that lies over a control", area_over_button(false), {LayoutFault::Covered}});
  list.push_back({"the same layer declared an overlay", area_over_button(true), {}});
  list.push_back({"a popup over the page",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      Response r = ui.button("İşlemler");
                      control_at(ui, at(10, 40, 100, 30), "altındaki");
                      const Id pid = Id::new_(std::string_view("menu"));
                      // The callback runs on every frame, so the popup is opened only when it is
                      // not open already.
                      if (!ui.ctx().is_popup_open(pid)) {
                        ui.ctx().open_popup(pid);
                      }
                      popup_below_widget(ui, pid, r, PopupCloseBehavior::CloseOnClickOutside,
                                         [](Ui& m) { m.button("Yeniden başlat"); });
                    });
                  },
                  {}});
  list.push_back({"a tooltip over a popup's item",
                  [](Context& c) {
                    panel(c, [](Ui& ui) {
                      Response r = ui.button("İşlemler");
                      const Id pid = Id::new_(std::string_view("menu"));
                      if (!ui.ctx().is_popup_open(pid)) {
                        ui.ctx().open_popup(pid);
                      }
                      popup_below_widget(ui, pid, r, PopupCloseBehavior::CloseOnClickOutside,
                                         [](Ui& m) {
                                           m.button("Yeniden başlat");
                                           m.button("Kapat");
                                         });
                    });
                    // Shown through the context after the panel and its popup. A popup may lie
                    // over the page, but a tooltip that hides an item of an open menu is a fault.
                    show_tooltip_text(c, Id::new_(std::string_view("tip")),
                                      "Bağlantıyı kes ve pencereyi kapat");
                  },
                  {LayoutFault::Covered},
                  {Headless::move({0, 8})}});
  return list;
}

TEST(LayoutCheck, ReportsEachFaultAndLeavesItsSoundFormAlone) {
  for (const Case& c : cases()) {
    // A new context for each row keeps open popups, areas and pointer state from leaking into the
    // next.
    Headless h({800, 600});
    h.ctx().set_layout_check(true);
    FullOutput out;
    // Each pass overwrites out, so only the fourth is judged; anything reported while popups open
    // and areas find their size is dropped.
    for (int i = 0; i < 4; ++i) {
      out = h.frame(c.frame, i == 0 ? c.events : std::vector<Event>{});
    }
    std::vector<LayoutFault> got;
    std::string text;
    for (const auto& r : out.layout_reports) {
      got.push_back(r.fault);
      text += "\n  " + r.describe();
    }
    std::vector<LayoutFault> want = c.faults;
    std::sort(got.begin(), got.end());
    // unique removes only neighbours that are equal, so the sort has to come first. Ten cut rows
    // then count as one Cut.
    got.erase(std::unique(got.begin(), got.end()), got.end());
    std::sort(want.begin(), want.end());
    // EXPECT lets the table run on after a mismatch; the message adds the row's name and each
    // report's description.
    EXPECT_EQ(got, want) << c.name << text;
  }
}

TEST(LayoutCheck, OffRecordsNothingAndAllowancesAreListed) {
  Headless h({800, 600});
  const auto body = [](Context& c) {
    panel(c, [](Ui& ui) {
      // A Clipped allowance also excuses a control outside the window: this one ends at 840, which
      // the next test shows is reported when undeclared.
      ui.allow_layout(LayoutAllowance::Clipped, "a picture shown in part");
      control_at(ui, at(760, 10, 80, 20), "Oturumu bitir");
    });
  };
  EXPECT_TRUE(h.frame(body).layout_reports.empty());
  // This line is what tells off from on, since the reports are empty in both states here.
  EXPECT_TRUE(h.frame(body).layout_allowances.empty());
  h.ctx().set_layout_check(true);
  const FullOutput out = h.frame(body);
  EXPECT_TRUE(out.layout_reports.empty());
  EXPECT_EQ(out.layout_allowances, std::vector<std::string>{"a picture shown in part"});
}

TEST(LayoutCheck, AReportNamesTheItemItsRectangleAndWhatCutIt) {
  Headless h({800, 600});
  h.ctx().set_layout_check(true);
  const FullOutput out = h.frame(
      [](Context& c) { panel(c, [](Ui& ui) { control_at(ui, at(760, 10, 80, 20), "Bitir"); }); });
  // Must stop the test on failure, because the next line reads element 0.
  ASSERT_EQ(out.layout_reports.size(), 1u);
  // Rectangles are written as their min corner and then their max corner, not as a size: 760 + 80
  // gives 840.0 and 10 + 20 gives 30.0.
  EXPECT_EQ(out.layout_reports[0].describe(),
            "outside its window: button \"Bitir\" [760.0,10.0 840.0,30.0] / window [0.0,0.0 "
            "800.0,600.0]");
}

}  // namespace
}  // namespace ostrel::ui
