// The toolkit's frames without a window: clicks, focus, the data store,
// animation, repaint requests, discarded passes, layers and popups.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "headless.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::ui {
namespace {

using test::Headless;

// Finds the first accessibility node with exactly this type and label, or returns null. The
// pointer leads into the output passed in, so that output must be kept in a variable for as long
// as the node is used.
const AccessNode* find_node(const FullOutput& out, WidgetType type, std::string_view label) {
  for (const auto& n : out.platform_output.accessibility) {
    if (n.info.type == type && n.info.label == label) {
      return &n;
    }
  }
  return nullptr;
}

TEST(Ids, HashesAreStableAndSaltsSeparateThem) {
  EXPECT_EQ(Id::new_(std::string_view("ostrel-session-windows")),
            Id::new_(std::string_view("ostrel-session-windows")));
  EXPECT_NE(Id::new_(std::string_view("a")).with(1), Id::new_(std::string_view("a")).with(2));
  // Salting is not joining strings: "a" salted with "b" must not collide with the id of "ab".
  EXPECT_NE(Id::new_(std::string_view("a")).with("b"), Id::new_(std::string_view("ab")));
  EXPECT_NE(Id::new_(std::string_view("")), Id());
  EXPECT_NE(Id::new_(std::string_view("x")).short_value(), 0u);
}

// Values are keyed by id and type together, so an int and a string under the same id live side by
// side.
TEST(DataStore, OneValuePerIdAndTypeCreatedOnFirstMutableAccess) {
  auto ctx = Context::create();
  const Id id = Id::new_(std::string_view("record"));
  // Reading must not create an entry; only the mutable access below does.
  EXPECT_FALSE(ctx->data_get<int>(id).has_value());
  // The entry is created as zero before the callback runs, which is why adding 5 gives exactly 5.
  ctx->data_mut<int>(id, [](int& v) { v += 5; });
  ctx->data_insert<std::string>(id, "text");
  EXPECT_EQ(ctx->data_get<int>(id), 5);
  EXPECT_EQ(ctx->data_get<std::string>(id), "text");
  // Removing by type leaves the string under the same id in place.
  ctx->data_remove<int>(id);
  EXPECT_FALSE(ctx->data_get<int>(id).has_value());
  EXPECT_EQ(ctx->data_get<std::string>(id), "text");
}

// Sharing cannot be seen from the values, so the test compares the addresses of the stored fonts
// and then checks that a write separates only the copy that was written to.
TEST(Style, CopiesShareTheirTextStylesUntilOneChangesThem) {
  Style a;
  a.text_styles[TextStyle::body()] = FontId::proportional(14.0f);
  const Style b = a;
  EXPECT_EQ(&b.text_styles.at(TextStyle::body()), &a.text_styles.at(TextStyle::body()));
  EXPECT_EQ(a, b);
  // A change detaches the copy that makes it; the other keeps its fonts.
  Style c = b;
  c.text_styles[TextStyle::body()] = FontId::monospace(9.0f);
  EXPECT_EQ(b.text_styles.at(TextStyle::body()), FontId::proportional(14.0f));
  EXPECT_EQ(a.text_styles.at(TextStyle::body()), FontId::proportional(14.0f));
  EXPECT_EQ(c.text_styles.at(TextStyle::body()), FontId::monospace(9.0f));
  EXPECT_NE(a, c);
  c.text_styles.clear();
  EXPECT_TRUE(c.text_styles.empty());
  // Clearing c must not reach the map that a still holds, so a keeps its five styles.
  EXPECT_EQ(a.text_styles.size(), 5u);
  // With no entry left for the body style, font_of falls back to a built-in font instead of
  // failing.
  EXPECT_EQ(c.font_of(TextStyle::body()), FontId::proportional(12.5f));
  // Equal maps held apart compare equal.
  Style d;
  // d builds a map of its own, so this equality can come only from comparing the contents and not
  // from a shared address.
  d.text_styles[TextStyle::body()] = FontId::proportional(14.0f);
  EXPECT_EQ(d, a);
}

// Style addresses show when a copy is made: a region shares its parent's style until it changes
// something, then owns a copy, and goes on changing that copy in place while nobody else holds it.
TEST(Style, ChangesStayInTheirRegionAndARegionsOwnCopyIsChangedInPlace) {
  Headless h;
  h.panel_frame([&](Ui& ui) {
    const float base = ui.spacing().item_spacing.y;
    const Style* shared = &ui.style();
    Ui child = ui.new_child(ui.max_rect(), Layout::top_down(Align::Min));
    EXPECT_EQ(&child.style(), shared);  // shared until changed
    child.spacing_mut().item_spacing.y = base + 5.0f;
    const Style* own = &child.style();
    EXPECT_NE(own, shared);
    EXPECT_EQ(ui.spacing().item_spacing.y, base);
    // The child's own copy, held by nobody else, changes in place.
    child.spacing_mut().item_spacing.y = base + 6.0f;
    EXPECT_EQ(&child.style(), own);
    {
      // A grandchild shares the child's copy; its change is its own, and
      // while it shares the copy the child's next change copies again.
      Ui grandchild = child.new_child(child.max_rect(), Layout::top_down(Align::Min));
      grandchild.spacing_mut().item_spacing.y = base + 7.0f;
      EXPECT_EQ(child.spacing().item_spacing.y, base + 6.0f);
      // This region takes hold of the child's current style. The child's next change therefore has
      // to copy first, or the new value of base + 8 would show up here too.
      Ui sharing = child.new_child(child.max_rect(), Layout::top_down(Align::Min));
      child.spacing_mut().item_spacing.y = base + 8.0f;
      EXPECT_EQ(sharing.spacing().item_spacing.y, base + 6.0f);
      EXPECT_EQ(grandchild.spacing().item_spacing.y, base + 7.0f);
    }
    EXPECT_EQ(child.spacing().item_spacing.y, base + 8.0f);
    // A style set from outside is never changed in place.
    child.set_style(h.ctx().style());
    const Style* context_style = &child.style();
    child.spacing_mut().item_spacing.y = base + 9.0f;
    EXPECT_NE(&child.style(), context_style);
    EXPECT_EQ(h.ctx().style()->spacing.item_spacing.y, base);
  });
}

// Both halves of a click in one batch of events would leave no frame in which the button is seen
// pressed. The release is held back for a pass, and the click must then be counted exactly once.
TEST(Interaction, AQuickClickInOneFrameIsSplitAndReportedOnce) {
  Headless h;
  int clicks = 0;
  Rect button_rect;
  auto body = [&](Ui& ui) {
    Response r = ui.button("Bağlan");
    button_rect = r.rect;
    // The counter runs over all frames of the test, so a click reported twice would show up as 2.
    clicks += r.clicked() ? 1 : 0;
  };
  h.panel_frame(body);
  h.panel_frame(body);  // the hover of the previous frame decides who is on top
  const Pos2 p = button_rect.center();
  // Press and release arrive together: the release waits for the next pass.
  h.panel_frame(body, {Headless::move(p), Headless::press(p), Headless::release(p)});
  EXPECT_EQ(clicks, 0);
  // The withheld release needs another frame to be delivered, so the context has to ask for one;
  // otherwise the click would wait for the next unrelated input.
  EXPECT_TRUE(h.ctx().has_requested_repaint());
  auto out = h.panel_frame(body);
  EXPECT_EQ(clicks, 1);
  // The click is also announced to accessibility, once, with the label of the button.
  ASSERT_EQ(out.platform_output.events.size(), 1u);
  EXPECT_EQ(out.platform_output.events[0].kind, OutputEventKind::Clicked);
  EXPECT_EQ(out.platform_output.events[0].info.label, "Bağlan");
  h.panel_frame(body);
  EXPECT_EQ(clicks, 1);
  // A press that is released outside the button is no click.
  h.panel_frame(body, {Headless::move(p), Headless::press(p)});
  // The pointer leaves and lets go at (700, 500), far from the button, so the press ends without a
  // click.
  h.panel_frame(body, {Headless::move({700, 500}), Headless::release({700, 500})});
  h.panel_frame(body);
  EXPECT_EQ(clicks, 1);
}

// Both widgets go through the same press and release: the enabled one with the secondary button,
// the disabled one with the primary button, which would click it if it were enabled.
TEST(Interaction, SecondaryClickAndDisabledWidgets) {
  Headless h;
  int secondary = 0;
  int disabled_clicks = 0;
  Rect a, b;
  auto body = [&](Ui& ui) {
    Response r = ui.button("Seçenekler");
    a = r.rect;
    secondary += r.secondary_clicked() ? 1 : 0;
    Response d = ui.add_enabled(false, Button(WidgetText("Kapalı")));
    b = d.rect;
    disabled_clicks += d.clicked() ? 1 : 0;
  };
  h.panel_frame(body);
  h.panel_frame(body);
  for (Rect r : {a, b}) {
    const Pos2 p = r.center();
    const auto btn = r == a ? PointerButton::Secondary : PointerButton::Primary;
    // Press and release go into separate frames here, so the splitting of quick clicks plays no
    // part in the result.
    h.panel_frame(body, {Headless::move(p), Headless::press(p, btn)});
    h.panel_frame(body, {Headless::release(p, btn)});
    h.panel_frame(body);
  }
  EXPECT_EQ(secondary, 1);
  EXPECT_EQ(disabled_clicks, 0);
  auto out = h.panel_frame(body);
  // A disabled button is still described to accessibility, marked as not enabled, instead of
  // disappearing.
  const AccessNode* n = find_node(out, WidgetType::Button, "Kapalı");
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(n->info.enabled);
}

// The card is registered first and the button after it in the same place. The later widget lies on
// top, so it alone gets the click.
TEST(Interaction, TheWidgetOnTopTakesTheClick) {
  Headless h;
  int card = 0;
  int button = 0;
  Rect br;
  auto body = [&](Ui& ui) {
    // The card starts at the cursor, where the button is placed next, so the centre of the button
    // is inside both rectangles.
    const Rect cr = Rect::from_min_size(ui.cursor().min, {300, 100});
    Response c = ui.interact(cr, Id::new_(std::string_view("card")), Sense::click_only());
    card += c.clicked() ? 1 : 0;
    Response b = ui.button("İçeride");
    br = b.rect;
    button += b.clicked() ? 1 : 0;
  };
  h.panel_frame(body);
  const Pos2 p = br.center();
  // The pointer arrives and rests for a frame before the press, so the widget on top is already
  // known when the button goes down.
  h.panel_frame(body, {Headless::move(p)});
  h.panel_frame(body);
  h.panel_frame(body, {Headless::press(p)});
  h.panel_frame(body, {Headless::release(p)});
  EXPECT_EQ(button, 1);
  EXPECT_EQ(card, 0);
}

// Who is on top is remembered from the previous frame. That memory names the first button here, so
// relying on it alone would press the wrong one.
TEST(Interaction, APointerMovedOntoTheNeighbourAndPressedInOnePassPressesTheNeighbour) {
  Headless h;
  int first = 0;
  int second = 0;
  Rect a, b;
  auto body = [&](Ui& ui) {
    Response r = ui.button("Bağlan");
    a = r.rect;
    first += r.clicked() ? 1 : 0;
    Response s = ui.button("Vazgeç");
    b = s.rect;
    second += s.clicked() ? 1 : 0;
  };
  h.panel_frame(body);
  h.panel_frame(body, {Headless::move(a.center())});
  h.panel_frame(body);  // the first button is the one hovered last
  // Move, press and release come together: the press goes where the pointer now is.
  h.panel_frame(body, {Headless::move(b.center()), Headless::press(b.center()),
                       Headless::release(b.center())});
  // The release that came with the press is delivered one pass later, so the click can be counted
  // only after this frame.
  h.panel_frame(body);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 0);
}

// Focus follows the order in which the widgets are added, Shift reverses it, and Enter acts as a
// click on the widget that holds it.
TEST(Focus, TabMovesThroughFocusableWidgetsAndEnterClicks) {
  Headless h;
  int clicks = 0;
  std::vector<Id> ids;
  auto body = [&](Ui& ui) {
    // The list is rebuilt in each frame, so ids[0] and ids[1] stay the two buttons in drawing
    // order.
    ids.clear();
    for (const char* t : {"Bir", "İki"}) {
      Response r = ui.button(t);
      ids.push_back(r.id);
      clicks += r.clicked() ? 1 : 0;
    }
  };
  h.panel_frame(body);
  // A tap is a key press in one frame and its release in the next, as a real key would arrive.
  auto tap = [&](Key k, Modifiers m = {}) {
    h.panel_frame(body, {Headless::key(k, true, m)});
    h.panel_frame(body, {Headless::key(k, false, m)});
  };
  tap(Key::Tab);
  // Nothing had the focus before, so the first Tab goes to the first widget. The steps below build
  // on this, hence the assertion.
  ASSERT_EQ(h.ctx().focused_id(), ids[0]);
  tap(Key::Tab);
  EXPECT_EQ(h.ctx().focused_id(), ids[1]);
  Modifiers shift;
  shift.shift = true;
  tap(Key::Tab, shift);
  EXPECT_EQ(h.ctx().focused_id(), ids[0]);
  // Moving the focus must not trigger anything; only the Enter below may count.
  EXPECT_EQ(clicks, 0);
  tap(Key::Enter);
  // Enter clicks once for the whole tap, not once for the press and once more for the release.
  EXPECT_EQ(clicks, 1);
}

// The field edits the caller's string directly, so the test can read the typed text from its own
// variable after each frame.
TEST(TextEdit, TakesFocusOnClickAndTypedTextChangesTheString) {
  Headless h;
  std::string text;
  Response last;
  auto body = [&](Ui& ui) {
    last = ui.add(TextEdit::singleline(text).hint_text("Kod").id_salt("code"));
  };
  h.panel_frame(body);
  const Pos2 p = last.rect.center();
  h.panel_frame(body, {Headless::move(p), Headless::press(p)});
  h.panel_frame(body, {Headless::release(p)});
  EXPECT_TRUE(last.has_focus());
  // Two text events in one pass are both applied, in their order, giving "123".
  h.panel_frame(body, {event::Text{"12"}, event::Text{"3"}});
  EXPECT_EQ(text, "123");
  EXPECT_TRUE(last.changed());
  // The paste goes in at the cursor, which stands behind the typed text, so the result is "12345".
  auto out = h.panel_frame(body, {event::Paste{"45"}});
  out = h.panel_frame(body);
  EXPECT_EQ(text, "12345");
  // The field has no label of its own, so its hint serves as the accessible name while the content
  // is reported as the current value.
  const AccessNode* n = find_node(out, WidgetType::TextEdit, "Kod");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->info.current_text_value, "12345");
  // Characters beyond U+FFFF stay whole.
  h.panel_frame(body, {event::Text{"\xF0\x9F\x98\x80"}});
  EXPECT_EQ(text, "12345\xF0\x9F\x98\x80");
}

// The value depends on the clock of the test harness, so the frames can be placed exactly halfway
// through the animation and beyond its end.
TEST(Animation, BoolsMoveOverTheAnimationTime) {
  Headless h;
  const Id id = Id::new_(std::string_view("switch"));
  float v = -1;
  bool on = false;
  auto ui = [&](Context& c) { v = c.animate_bool_with_time(id, on, 0.1f); };
  h.frame(ui);
  // The first call for an id has nothing to animate from and takes the target at once.
  EXPECT_EQ(v, 0.0f);
  on = true;
  h.frame(ui);
  // The frame in which the target flips still shows the old value; movement starts from here.
  EXPECT_EQ(v, 0.0f);
  // An animation under way has to keep frames coming, either at once or after a delay.
  EXPECT_TRUE(h.ctx().has_requested_repaint() || h.ctx().repaint_delay().has_value());
  // The frame itself moves the clock on by a sixtieth of a second, so together they make 0.05
  // seconds, half of the 0.1 second animation, and the value is expected near 0.5.
  h.advance(0.05 - 1.0 / 60.0);
  h.frame(ui);
  EXPECT_NEAR(v, 0.5f, 0.01f);
  // More time passes than the animation has left, and the value must stop at exactly 1.
  h.advance(0.1);
  h.frame(ui);
  EXPECT_EQ(v, 1.0f);
}

// A request made inside a pass is read by the loop when the pass ends, so it needs no wake-up. One
// from another thread may find the loop asleep and has to call back.
TEST(Repaint, RequestsFromOtherThreadsWakeTheLoopAndRequestsInAPassDoNot) {
  Headless h;
  std::atomic<int> wakes{0};
  h.ctx().set_request_repaint_callback([&] { ++wakes; });
  h.frame([](Context& c) { c.request_repaint_after(5.0); });
  EXPECT_EQ(wakes.load(), 0);
  const auto d = h.ctx().repaint_delay();
  ASSERT_TRUE(d.has_value());
  // The delay is compared loosely because some of the five seconds may already have been counted
  // off.
  EXPECT_GT(*d, 4.0);
  std::thread t([&] { h.ctx().request_repaint(); });
  // The join guarantees that the request is complete before the counter is read.
  t.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(h.ctx().has_requested_repaint());
  // The frame answers the due request.
  h.frame([](Context&) {});
  EXPECT_FALSE(h.ctx().has_requested_repaint());
}

// Requests from another thread while the GUI thread runs its passes: each
// wakes the loop (none is taken for one of the pass's own), and the passes'
// own requests wake nothing.
TEST(Repaint, RequestsFromAnotherThreadDuringPassesEachWakeTheLoop) {
  // Both kinds of request happen at the same time here, so the context has to tell them apart by
  // where they come from and not merely by whether a pass is running.
  Headless h;
  std::atomic<int> wakes{0};
  h.ctx().set_request_repaint_callback([&] { ++wakes; });
  constexpr int kRequests = 500;
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread t([&] {
    started = true;
    for (int i = 0; i < kRequests; ++i) {
      h.ctx().request_repaint();
    }
    done = true;
  });
  // Waits until the other thread runs, so that its requests and the passes below have a chance to
  // overlap.
  while (!started.load()) {
    std::this_thread::yield();
  }
  int frames = 0;
  // Runs at least three frames even if the other thread has already finished, so the requests of
  // the passes themselves are covered as well.
  while (!done.load() || frames < 3) {
    h.frame([](Context& c) { c.request_repaint(); });
    ++frames;
  }
  t.join();
  // The count must match exactly: fewer than 500 would mean that a request was mistaken for one of
  // the pass's own, more that a pass had woken the loop.
  EXPECT_EQ(wakes.load(), kRequests);
}

// A discarded pass is run again inside the same frame, so the body runs more than once for a
// single output.
TEST(Discard, APassCanBeRunAgainBeforeItIsShown) {
  Headless h;
  int runs = 0;
  auto out = h.frame([&](Context& c) {
    ++runs;
    if (runs == 1) {
      c.request_discard("row text height");
    }
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(out.passes, 2);
  runs = 0;
  out = h.frame([&](Context& c) {
    ++runs;
    // Asking in each pass would never end by itself; the context stops at max_passes and shows the
    // last one.
    c.request_discard("always");
  });
  EXPECT_EQ(runs, h.ctx().max_passes());
  // Window commands sent in a pass that is thrown away still go out, before
  // those of the pass shown.
  runs = 0;
  out = h.frame([&](Context& c) {
    ++runs;
    if (runs == 1) {
      c.send_viewport_cmd(vc::Visible{true});
      c.send_viewport_cmd(vc::Focus{});
      c.request_discard("first layout");
    } else {
      c.send_viewport_cmd(vc::Title{"ikinci"});
    }
  });
  EXPECT_EQ(out.passes, 2);
  // Two commands come from the discarded pass and one from the pass that is shown. The checks
  // below also fix their order.
  ASSERT_EQ(out.commands.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<vc::Visible>(out.commands[0]));
  EXPECT_TRUE(std::holds_alternative<vc::Focus>(out.commands[1]));
  EXPECT_TRUE(std::holds_alternative<vc::Title>(out.commands[2]));
}

// Asks the context which layer lies at a point, once where the area covers the panel and once
// where only the panel is.
TEST(Layers, AnAreaLiesAboveThePanelsAndPopupsAboveIt) {
  Headless h;
  const Id area = Id::new_(std::string_view("toast"));
  auto ui = [&](Context& c) {
    CentralPanel().show(c, [](Ui& u) { u.label("sayfa"); });
    Area(area).order(Order::Foreground).fixed_pos({100, 100}).show(c, [](Ui& u) {
      u.allocate_space({200, 50});
    });
  };
  h.frame(ui);
  // The second frame runs with the area's size already measured.
  h.frame(ui);
  // The area starts at (100, 100) and holds 200 x 50, so (150, 120) lies within it, and (600, 500)
  // below lies well outside.
  const auto on_area = h.ctx().layer_id_at({150, 120});
  ASSERT_TRUE(on_area.has_value());
  EXPECT_EQ(on_area->id, area);
  EXPECT_EQ(on_area->order, Order::Foreground);
  const auto outside = h.ctx().layer_id_at({600, 500});
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->order, Order::Background);
}

// The click that opens the popup also lies outside the popup itself, so this checks too that the
// popup does not close again in the same step.
TEST(Popups, OpenBelowTheirWidgetAndCloseOnAClickOutside) {
  Headless h;
  const Id pid = Id::new_(std::string_view("actions"));
  bool shown = false;
  Rect br;
  auto body = [&](Ui& ui) {
    Response r = ui.button("İşlemler");
    br = r.rect;
    if (r.clicked()) {
      ui.ctx().toggle_popup(pid);
    }
    // The call returns an empty optional while the popup is closed, so shown tells whether the
    // menu was drawn in this frame.
    shown = popup_below_widget(ui, pid, r, PopupCloseBehavior::CloseOnClickOutside, [](Ui& m) {
              m.button("Yeniden başlat");
            }).has_value();
  };
  h.panel_frame(body);
  h.panel_frame(body);
  const Pos2 p = br.center();
  h.panel_frame(body, {Headless::move(p), Headless::press(p)});
  h.panel_frame(body, {Headless::release(p)});
  EXPECT_TRUE(shown);
  EXPECT_TRUE(h.ctx().is_popup_open(pid));
  h.panel_frame(body);
  // The press at (700, 550) is away from both the button and the menu, as closing on an outside
  // click requires.
  h.panel_frame(body, {Headless::move({700, 550}), Headless::press({700, 550})});
  h.panel_frame(body, {Headless::release({700, 550})});
  EXPECT_FALSE(h.ctx().is_popup_open(pid));
}

// A menu opened at the window's right or bottom edge lies inside the window
// from its first frame (its size is not known before it is drawn): its
// controls as described and as the layout check records them.
// A tooltip shown at a pointer near the window's right or bottom edge lies
// inside the window from the first frame it shows.
TEST(Tooltips, AtTheWindowsEdgeOneLiesInsideItInItsFirstFrame) {
  // One pointer is near the right edge, one in the bottom right corner and one near the bottom
  // edge on the left, so both directions are tested alone and together.
  const Pos2 pointers[] = {{790, 100}, {790, 590}, {20, 590}};
  for (const Pos2 at : pointers) {
    SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
    Headless h({800, 600});
    // With the layout check on, the output lists layout problems, and an empty list is the
    // condition for passing.
    h.ctx().set_layout_check(true);
    auto frame = [&](Context& c) {
      CentralPanel().frame(Frame::none()).show(c, [](Ui&) {});
      show_tooltip_text(c, Id::new_(std::string_view("rail tip")),
                        "Bilgisayar ekle ve davet oluştur");
    };
    for (int i = 0; i < 2; ++i) {
      const FullOutput out = h.frame(frame, {Headless::move(at)});
      // The text after the check is built only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(out.layout_reports.empty())
          << "frame " << i << ": " << out.layout_reports.front().describe();
    }
  }
}

// The position has to be right although the menu's size is unknown in its first frame, so the same
// menu is opened in two tight places and in one with plenty of room.
TEST(Popups, AMenuAtTheWindowsEdgeLiesInsideItInItsFirstFrame) {
  struct Case {
    const char* name;
    Pos2 button;
  };
  // A button at x = 760 ends at 792, so a menu 210 wide cannot start at its left edge in a window
  // of 800. At y = 570 the button ends at 594 and leaves only 6 units below it.
  const Case cases[] = {{"at the right edge", {760, 40}},
                        {"at the bottom right corner", {760, 570}},
                        {"in the middle", {300, 200}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headless h({800, 600});
    h.ctx().set_layout_check(true);
    const Id pid = Id::new_(std::string_view("row menu"));
    auto body = [&](Ui& ui) {
      Response r = ui.allocate_rect(Rect::from_min_size(c.button, {32, 24}), Sense::click_only());
      // Opens the popup in the body itself, before it is drawn, so the very first frame already
      // contains the menu.
      if (!ui.ctx().is_popup_open(pid)) {
        ui.ctx().open_popup(pid);
      }
      popup_below_widget(ui, pid, r, PopupCloseBehavior::CloseOnClickOutside, [](Ui& m) {
        m.set_min_width(210.0f);
        m.button("Takma ad ver");
        m.button("Son bağlantılardan kaldır");
      });
    };
    std::vector<Rect> seen;
    for (int frame = 0; frame < 3; ++frame) {
      const FullOutput out = h.panel_frame(body);
      EXPECT_TRUE(out.layout_reports.empty())
          << "frame " << frame << ": " << out.layout_reports.front().describe();
      // Starts as an empty rectangle, so a menu item that was not drawn fails the assertion below
      // instead of passing with an old position.
      Rect item = Rect::nothing();
      for (const auto& n : out.platform_output.accessibility) {
        if (n.info.label == "Takma ad ver") {
          item = n.rect;
        }
      }
      ASSERT_TRUE(item.is_positive()) << "frame " << frame;
      EXPECT_GE(item.min.x, 0.0f);
      EXPECT_LE(item.max.x, 800.0f);
      EXPECT_LE(item.max.y, 600.0f);
      seen.push_back(item);
    }
    // It does not move once its size is known.
    EXPECT_EQ(seen[0].min.x, seen[2].min.x);
    EXPECT_EQ(seen[0].min.y, seen[2].min.y);
  }
}

// The modal only reports that it should close; it keeps being drawn until the caller stops showing
// it.
TEST(Modal, EscapeAsksToClose) {
  Headless h;
  bool close = false;
  auto ui = [&](Context& c) {
    CentralPanel().show(c, [](Ui& u) { u.label("arka"); });
    auto out =
        Modal(Id::new_(std::string_view("peer-label"))).show(c, [](Ui& u) { u.label("Takma ad"); });
    close = out.should_close;
  };
  h.frame(ui);
  EXPECT_FALSE(close);
  h.frame(ui, {Headless::key(Key::Escape, true)});
  EXPECT_TRUE(close);
}

// Both areas have more content than fits, so either could take the wheel. Only the inner one,
// directly under the pointer, may move.
TEST(ScrollArea, TheInnermostAreaUnderThePointerTakesTheWheel) {
  Headless h;
  ScrollAreaOutput outer_out, inner_out;
  auto body = [&](Ui& ui) {
    outer_out = ScrollArea::vertical().id_salt("outer").max_height(300).show(ui, [&](Ui& o) {
      inner_out = ScrollArea::vertical().id_salt("inner").max_height(100).show(o, [](Ui& i) {
        for (int k = 0; k < 30; ++k) {
          i.label("satır " + std::to_string(k));
        }
      });
      for (int k = 0; k < 60; ++k) {
        o.label("dış " + std::to_string(k));
      }
    });
  };
  // The areas work with the content size measured in the frame before, so a few frames pass before
  // the wheel is used.
  for (int i = 0; i < 3; ++i) {
    h.panel_frame(body);
  }
  const Pos2 p = inner_out.inner_rect.center();
  // A wheel movement of -40 points raises the offset by 40: the content moves up as the offset
  // grows.
  h.panel_frame(body, {Headless::move(p), event::MouseWheel{WheelUnit::Point, {0, -40}, {}, {}}});
  h.panel_frame(body);
  EXPECT_FLOAT_EQ(inner_out.state.offset.y, 40.0f);
  EXPECT_FLOAT_EQ(outer_out.state.offset.y, 0.0f);
  // Scrolling far past the end stops at the end.
  h.panel_frame(body, {event::MouseWheel{WheelUnit::Point, {0, -100000}, {}, {}}});
  h.panel_frame(body);
  // The largest offset is the content height less the visible height, which puts the last row at
  // the bottom of the view.
  EXPECT_FLOAT_EQ(inner_out.state.offset.y,
                  inner_out.content_size.y - inner_out.inner_rect.height());
}

// Looks at a single frame, so the descriptions must be complete from the first one.
TEST(Accessibility, EveryControlDescribesItselfOncePerFrame) {
  Headless h;
  bool on = true;
  auto body = [&](Ui& ui) {
    ui.label("Görünüm");
    ui.checkbox(on, "Arka planda çalış");
    ui.radio(true, "Sistem");
    ui.selectable_label(false, "Genel");
    ui.add(ProgressBar(0.5f));
  };
  auto out = h.panel_frame(body);
  const AccessNode* check = find_node(out, WidgetType::Checkbox, "Arka planda çalış");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->info.selected, true);
  EXPECT_TRUE(check->rect.is_positive());
  EXPECT_NE(find_node(out, WidgetType::Label, "Görünüm"), nullptr);
  EXPECT_NE(find_node(out, WidgetType::RadioButton, "Sistem"), nullptr);
  EXPECT_NE(find_node(out, WidgetType::SelectableLabel, "Genel"), nullptr);
  // Five controls were drawn, and five nodes must come out; a sixth would mean that one of them
  // described itself twice.
  EXPECT_EQ(out.platform_output.accessibility.size(), 5u);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// Large faces at several scales: more glyphs than one atlas holds.
TEST(GlyphAtlas, StartsAgainWhenFullOrWhenTheScaleChangesKeepingOnlyFacesInUse) {
  Headless h;
  std::string ascii;
  // Collects the 94 printable ASCII characters without the space, since each of them has a shape
  // that must be drawn.
  for (char c = '!'; c <= '~'; ++c) {
    ascii.push_back(c);
  }
  const std::vector<float> sizes = {40, 50, 60, 70, 80, 90};
  std::vector<std::shared_ptr<Galley>> shown;
  auto ui = [&](Ui& u) {
    shown.clear();
    for (float s : sizes) {
      auto g = u.ctx().fonts().layout_job(
          LayoutJob::simple_singleline(ascii, FontId::proportional(s), Color32::white()),
          u.ctx().pixels_per_point());
      shown.push_back(g);
    }
  };
  // Every glyph of the last frame is its own character, drawn from the atlas.
  auto all_drawn = [&] {
    // Counts glyphs that are missing or wrong. The text is laid out on a single line, so the glyph
    // at index i must be the character at index i.
    std::size_t bad = 0;
    for (const auto& g : shown) {
      for (const Row& r : g->rows) {
        for (std::size_t i = 0; i < r.glyphs.size(); ++i) {
          if (r.glyphs[i].chr != static_cast<char32_t>(ascii[i]) || !r.glyphs[i].visible) {
            ++bad;
          }
        }
      }
    }
    return bad;
  };
  // Each scale needs its own glyph images: the face of size 90 is drawn at 90 pixels at first and
  // at 180 in the last round.
  for (float zoom : {1.0f, 1.25f, 1.5f, 2.0f}) {
    h.ctx().set_zoom_factor(zoom);
    h.panel_frame(ui);
    EXPECT_EQ(all_drawn(), 0u) << "at " << zoom;
    for (const auto& g : shown) {
      // A galley's glyph positions refer to the atlas it was laid out on. If the atlas had started
      // again during the frame, galleys made earlier would carry an older generation and point to
      // the wrong places.
      EXPECT_EQ(g->atlas_generation, h.ctx().fonts().generation()) << "at " << zoom;
    }
  }
  // Only the faces of the scale in use remain (six sizes, and the panel's).
  EXPECT_LE(h.ctx().fonts().face_count(), sizes.size() + 3);
  // Going back to a scale lays out on the atlas of that scale alone.
  h.ctx().set_zoom_factor(1.0f);
  h.panel_frame(ui);
  EXPECT_EQ(all_drawn(), 0u);
  EXPECT_FALSE(h.ctx().fonts().atlas_full());
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// Starts with a list that fits and then lengthens it, to compare the row width without and with a
// bar, and afterwards moves through it by keyboard.
TEST(ScrollArea, TheBarHasItsOwnStripAndAFocusedAreaScrollsWithTheKeys) {
  Headless h;
  ScrollAreaOutput out;
  std::vector<Rect> rows;
  int count = 5;
  auto body = [&](Ui& ui) {
    rows.clear();
    out = ScrollArea::vertical()
              .id_salt("list")
              .auto_shrink(false, true)
              .max_height(200)
              .show(ui, [&](Ui& a) {
                for (int k = 0; k < count; ++k) {
                  rows.push_back(a.allocate_space({a.available_width(), 30}).second);
                }
              });
  };
  // Whether a bar is needed depends on the content measured earlier, so the layout gets three
  // frames to come to rest after each change.
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      h.panel_frame(body);
    }
  };
  settle();
  // No bar: the rows take the whole width.
  EXPECT_FLOAT_EQ(rows[0].max.x, out.inner_rect.max.x);
  count = 40;
  settle();
  // The rows have to end before the bar's strip and leave at least one more unit free beside it.
  const float bar_left = out.inner_rect.max.x - h.ctx().style()->spacing.scroll_bar_width - 1.0f;
  for (const Rect& r : rows) {
    EXPECT_LE(r.max.x, bar_left);
  }
  // A press on the area, then the keys.
  const Pos2 p = out.inner_rect.center();
  h.panel_frame(body, {Headless::move(p), Headless::press(p)});
  h.panel_frame(body, {Headless::release(p)});
  // Clicking the area gives it the focus under its own id. The keys below go to the focused
  // widget, so the test stops here if that failed.
  ASSERT_TRUE(h.ctx().memory_has_focus(out.id));
  h.panel_frame(body, {Headless::key(Key::ArrowDown, true)});
  h.panel_frame(body, {Headless::key(Key::ArrowDown, false)});
  // One press of the arrow key scrolls by 40 units, and its release adds nothing.
  EXPECT_FLOAT_EQ(out.state.offset.y, 40.0f);
  h.panel_frame(body, {Headless::key(Key::End, true)});
  h.panel_frame(body, {Headless::key(Key::End, false)});
  // End goes exactly to the largest offset, the content height less the visible height.
  EXPECT_FLOAT_EQ(out.state.offset.y, out.content_size.y - out.inner_rect.height());
  h.panel_frame(body, {Headless::key(Key::PageUp, true)});
  h.panel_frame(body, {Headless::key(Key::PageUp, false)});
  // Only the direction is checked, since the distance of a page is left open here.
  EXPECT_LT(out.state.offset.y, out.content_size.y - out.inner_rect.height());
  h.panel_frame(body, {Headless::key(Key::Home, true)});
  h.panel_frame(body, {Headless::key(Key::Home, false)});
  EXPECT_FLOAT_EQ(out.state.offset.y, 0.0f);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// Only a small slice of 2000 rows is passed to the callback, while the area still reports the
// height of all of them, so the scroll range stays right.
TEST(ScrollArea, ShowRowsDrawsOnlyTheRowsInViewAndKeepsTheRoomOfTheOthers) {
  Headless h;
  ScrollAreaOutput out;
  std::vector<std::pair<std::size_t, Rect>> drawn;
  // When set, it forces the scroll position in each frame; when empty, the area keeps its own.
  std::optional<float> offset;
  auto body = [&](Ui& ui) {
    drawn.clear();
    ScrollArea area = ScrollArea::vertical().id_salt("rows").auto_shrink(false, false);
    area.max_height(200);
    if (offset) {
      area.vertical_scroll_offset(*offset);
    }
    // The callback gets a half-open range: begin is drawn and end is not. The row height has to be
    // the same for all rows, as positions are computed from it.
    out = area.show_rows(ui, 20.0f, 2000, [&](Ui& u, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        drawn.emplace_back(i, u.allocate_space({u.available_width(), 20.0f}).second);
      }
    });
  };
  h.panel_frame(body);
  h.panel_frame(body);
  const float spacing = h.ctx().style()->spacing.item_spacing.y;
  const float step = 20.0f + spacing;
  // There is one gap fewer than there are rows. With a spacing of 4 the step is 24, and the height
  // is 2000 x 24 - 4 = 47996.
  EXPECT_FLOAT_EQ(out.content_size.y, 2000 * step - spacing);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front().first, 0u);
  // Two more than the rows that fit whole allows for one cut off at the top and one at the bottom.
  // With a step of 24, that is 8 + 2 = 10 at most.
  EXPECT_LE(drawn.size(), static_cast<std::size_t>(200 / step) + 2);
  // Scrolled to row 1000: the rows drawn start there, where they belong.
  offset = 1000 * step;
  h.panel_frame(body);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front().first, 1000u);
  // Besides having the right number, the row must lie at the top of the view, so skipping the rows
  // before it must not shift it.
  EXPECT_NEAR(drawn.front().second.min.y, out.inner_rect.min.y, 0.01f);
  EXPECT_LE(drawn.size(), static_cast<std::size_t>(200 / step) + 2);
  // The end.
  offset = 1e9f;
  h.panel_frame(body);
  ASSERT_FALSE(drawn.empty());
  // The offset is far past the end and has to be limited, so that the last row is drawn and its
  // bottom meets the bottom of the view.
  EXPECT_EQ(drawn.back().first, 1999u);
  EXPECT_NEAR(drawn.back().second.max.y, out.inner_rect.max.y, 0.01f);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// Uses the texture manager alone, with an uploader that only records its calls, to tell direct
// uploads from buffered ones.
TEST(Textures, PixelsUpdatedInPlaceGoStraightToTheUploaderOnItsThreadElseOnceBuffered) {
  TextureManager m;
  const TextureId id = m.alloc("picture", nullptr, TextureOptions::nearest());
  struct Upload {
    const std::uint8_t* data;
    int w, h;
    std::size_t stride;
    std::uint8_t first;
  };
  std::vector<Upload> uploads;
  m.set_uploader([&](TextureId got, const TextureOptions& o, int w, int h, const std::uint8_t* px,
                     std::size_t stride) {
    EXPECT_EQ(got, id);
    EXPECT_EQ(o, TextureOptions::nearest());
    // The first byte is copied at once because the pixel pointer may no longer be valid when the
    // test looks at the record.
    uploads.push_back({px, w, h, stride, px[0]});
  });
  // On the uploader's thread: the caller's own rows, with their stride.
  std::vector<std::uint8_t> rows(3 * 24, 7);
  // A row of 4 pixels takes 16 bytes and the stride is 24, so 8 bytes between rows are not part of
  // the picture. The uploader has to be told the stride to skip them.
  m.update_pixels(id, 4, 3, rows.data(), 24);
  ASSERT_EQ(uploads.size(), 1u);
  // The same address proves that no copy was made on the way.
  EXPECT_EQ(uploads[0].data, rows.data());
  EXPECT_EQ(uploads[0].stride, 24u);
  EXPECT_EQ(m.meta(id)->width, 4);
  EXPECT_FALSE(m.upload_pending_pixels());
  // From another thread: copied, and uploaded once before the next paint.
  std::thread([&] {
    // This buffer ends with the thread, before the upload takes place, so the manager must have
    // copied the pixels by then.
    std::vector<std::uint8_t> other(2 * 2 * 4, 9);
    m.update_pixels(id, 2, 2, other.data(), 8);
  }).join();
  EXPECT_EQ(uploads.size(), 1u);
  // True means that something was uploaded. The second call further down returns false, so a
  // buffered picture goes out only once.
  EXPECT_TRUE(m.upload_pending_pixels());
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].w, 2);
  EXPECT_EQ(uploads[1].stride, 8u);
  EXPECT_EQ(uploads[1].first, 9);
  EXPECT_FALSE(m.upload_pending_pixels());
  // Bad sizes are refused.
  m.update_pixels(id, 4, 3, rows.data(), 8);
  m.update_pixels(id, 0, 3, rows.data(), 24);
  EXPECT_EQ(uploads.size(), 2u);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

// The embedded viewport has to behave like a window of its own, with its own id and class, while
// taking its input from the main window it lies on.
TEST(EmbeddedViewports, AViewportIsDrawnAsAWindowInsideItsParentWithItsOwnBody) {
  Headless h({800, 600});
  h.ctx().set_embed_viewports(true);
  const ViewportId chat = Id::new_(std::string_view("ostrel-chat")).with(7);
  int root_clicks = 0;
  int send_clicks = 0;
  std::optional<ViewportClass> seen_class;
  ViewportId seen_id;
  auto ui = [&](Context& c) {
    CentralPanel().show(c, [&](Ui& u) {
      // At 780 x 580 this button nearly fills the window, so it lies beneath the embedded viewport
      // and would get any click that passes through.
      if (u.add(Button(WidgetText("Kök")).min_size({780, 580})).clicked()) {
        ++root_clicks;
      }
    });
    c.show_viewport_immediate(chat,
                              ViewportBuilder().with_title("Sohbet").with_inner_size({300, 200}),
                              [&](Context& cc, ViewportClass cls) {
                                seen_class = cls;
                                seen_id = cc.viewport_id();
                                // Sent in each frame to make sure that a close meant for the
                                // embedded viewport does not close the main window.
                                cc.send_viewport_cmd(vc::Close{});
                                CentralPanel().show(cc, [&](Ui& u) {
                                  if (u.button("Gönder").clicked()) {
                                    ++send_clicks;
                                  }
                                });
                              });
  };
  FullOutput out = h.frame(ui);
  out = h.frame(ui);
  EXPECT_EQ(seen_class, ViewportClass::Embedded);
  EXPECT_EQ(seen_id, chat);
  // Its close command has no window to reach: the main window gets none.
  EXPECT_TRUE(out.commands.empty());
  const AccessNode* send = find_node(out, WidgetType::Button, "Gönder");
  ASSERT_NE(send, nullptr);
  // Centred, at its size (and a title bar), over the main window's button.
  const Rect window = Rect::from_center_size({400, 300}, {300, 200});
  // The window is centred at (400, 300) and 300 wide, so its sides lie at 250 and 550, and the
  // button must stay between them.
  EXPECT_GE(send->rect.min.x, window.min.x);
  EXPECT_LE(send->rect.max.x, window.max.x);
  // Moves, presses and releases in separate frames, then runs one more so that the result of the
  // click has arrived.
  auto click = [&](Pos2 p) {
    h.frame(ui, {Headless::move(p)});
    h.frame(ui, {Headless::press(p)});
    h.frame(ui, {Headless::release(p)});
    h.frame(ui);
  };
  click(send->rect.center());
  EXPECT_EQ(send_clicks, 1);
  EXPECT_EQ(root_clicks, 0);
  // Its empty part keeps the click from the button beneath; outside it the
  // main window's button takes it.
  click({window.max.x - 10.0f, window.max.y});
  // The click at (540, 400) hits no control in the viewport. The viewport must still take it, or
  // the large button beneath would count it.
  EXPECT_EQ(root_clicks, 0);
  click({30.0f, 30.0f});
  EXPECT_EQ(root_clicks, 1);
}

// An embedded viewport is drawn at the size its body asks for (as its own
// window would be resized): from the frame after the command, kept after.
TEST(EmbeddedViewports, AViewportIsDrawnAtTheInnerSizeItAsksFor) {
  Headless h({800, 600});
  h.ctx().set_embed_viewports(true);
  const ViewportId id = Id::new_(std::string_view("ostrel-request"));
  std::optional<Vec2> ask;
  // Records the room the body gets, which is how the test sees the size the viewport was really
  // given.
  Rect drawn;
  auto ui = [&](Context& c) {
    CentralPanel().show(c, [](Ui&) {});
    c.show_viewport_immediate(id, ViewportBuilder().with_title("Gelen").with_inner_size({300, 200}),
                              [&](Context& cc, ViewportClass) {
                                if (ask) {
                                  cc.send_viewport_cmd(vc::InnerSize{*ask});
                                }
                                drawn = cc.available_rect();
                              });
  };
  h.frame(ui);
  EXPECT_NEAR(drawn.width(), 300.0f - 2.0f, 0.5f);
  ask = Vec2{460.0f, 420.0f};
  // The body sends its wish while the viewport is already being drawn at the old size, so the new
  // size is seen in the second frame.
  h.frame(ui);
  h.frame(ui);
  EXPECT_NEAR(drawn.width(), 460.0f - 2.0f, 0.5f);
  EXPECT_GT(drawn.height(), 400.0f);
  // The body asks for nothing now and the builder still says 300 x 200, yet the size asked for
  // earlier has to stay.
  ask.reset();
  h.frame(ui);
  EXPECT_NEAR(drawn.width(), 460.0f - 2.0f, 0.5f);
  // Never larger than the window it is drawn in.
  ask = Vec2{1400.0f, 900.0f};
  h.frame(ui);
  h.frame(ui);
  // A wish for 1400 x 900 is cut down to the window of 800 x 600, so the viewport's content stays
  // reachable.
  EXPECT_LE(drawn.width(), 800.0f);
  EXPECT_LE(drawn.max.y, 600.0f);
}

// A galley is painted from its packed visible glyphs; painted from its rows
// instead, every text gives the same vertices and indices (one and several
// sections, a section without a colour taking the fallback, wrapped rows,
// rows outside the clip rectangle, spaces, a decorated section).
TEST(Frames, PackedGlyphsPaintWhatTheRowsPaint) {
  struct Case {
    const char* name;
    // Held as a function so that a job is built only when its case runs.
    std::function<LayoutJob()> job;
    Rect clip;
  };
  const FontId font = FontId::proportional(13.0f);
  const Rect whole = Rect::from_min_size({0, 0}, {800, 600});
  const std::vector<Case> cases = {
      {"one section", [&] { return LayoutJob::simple("Bağlan", font, Color32::white(), 0.0f); },
       whole},
      {"sections and fallback",
       [&] {
         LayoutJob j;
         j.append("Kod ", 0.0f, TextFormat::simple(font, Color32::from_rgb(200, 10, 10)));
         j.append("482 915 736", 2.0f,
                  TextFormat::simple(FontId::monospace(15.0f), Color32::transparent()));
         return j;
       },
       whole},
      {"wrapped rows, two outside the clip",
       [&] {
         return LayoutJob::simple("bir iki üç dört beş altı yedi sekiz dokuz on", font,
                                  Color32::white(), 60.0f);
       },
       Rect::from_min_size({0, 0}, {800, 60})},
      {"decorated",
       [&] {
         LayoutJob j;
         TextFormat f = TextFormat::simple(font, Color32::white());
         f.underline = Stroke{1.0f, Color32::white()};
         f.background = Color32::from_rgb(0, 0, 90);
         j.append("altı çizili", 0.0f, f);
         return j;
       },
       whole},
  };
  Headless h;
  // Draws one galley in a frame of its own and returns copies of all vertices and indices. They
  // are copied because the draw data belongs to ImGui and is reused by the next frame.
  const auto paint = [&](const Galley& g, Rect clip) {
    const FullOutput out = h.frame([&](Context& c) {
      CentralPanel().frame(Frame::none()).show(c, [&](Ui& ui) {
        // The half unit in x makes the rounding of positions part of the comparison, and the
        // unusual fallback colour shows where a section without a colour took it.
        ui.painter().with_clip_rect(clip).galley({30.5f, 40.0f}, g, Color32::from_rgb(1, 2, 3));
      });
    });
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    for (int l = 0; out.draw_data != nullptr && l < out.draw_data->CmdListsCount; ++l) {
      const ImDrawList* list = out.draw_data->CmdLists[l];
      vertices.insert(vertices.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
      indices.insert(indices.end(), list->IdxBuffer.begin(), list->IdxBuffer.end());
    }
    return std::pair{vertices, indices};
  };
  for (const auto& c : cases) {
    const auto packed = h.ctx().fonts().layout_job(c.job(), 1.0f);
    ASSERT_EQ(packed->quad_rows.size(), packed->rows.size() + 1) << c.name;
    // Works on a copy because the galley is shared. Without the packed glyphs, the painter has to
    // go through the rows.
    Galley rows_only = *packed;
    rows_only.quads.clear();
    rows_only.quad_rows.clear();
    const auto a = paint(*packed, c.clip);
    const auto b = paint(rows_only, c.clip);
    // Two empty results would compare equal, so the test first makes sure that something was
    // painted.
    ASSERT_FALSE(a.first.empty()) << c.name;
    // The sizes must agree before memcmp, which would otherwise read past the end of the shorter
    // buffer.
    ASSERT_EQ(a.first.size(), b.first.size()) << c.name;
    // Compares byte for byte, so even the smallest difference in position, texture coordinate or
    // colour counts.
    EXPECT_EQ(std::memcmp(a.first.data(), b.first.data(), a.first.size() * sizeof(ImDrawVert)), 0)
        << c.name;
    EXPECT_EQ(a.second, b.second) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::ui
