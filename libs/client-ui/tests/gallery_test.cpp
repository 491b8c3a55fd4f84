// The widget gallery on a private desktop: every widget in the light and the
// dark palette at scales 1 and 1.5. The screenshots go to gui-gallery/ in the
// build tree; colour probes at the widgets' rectangles check fills, borders
// and text colours.
#include "gallery.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using screens::probe_fill;
using screens::probe_near;
using screens::Shot;

// The state must be the one the shot was drawn from: its flag picks the expected palette and its
// rectangles say where to look. Rectangles are in points, and the shot carries the scale for them.
void check_probes(const Shot& shot, const gallery::State& st) {
  // Uses the palette constants and not current_palette(), so a theme that failed to switch shows
  // up as wrong colours.
  const Palette& p = st.dark ? DARK_PALETTE : LIGHT_PALETTE;
  const auto& r = st.rects;
  // Checked up front because at() throws on a missing name. A failed ASSERT leaves this function
  // only; the calling test goes on.
  for (const char* name :
       {"primary", "neutral", "danger", "positive", "card", "field", "switch_on", "switch_off",
        "segment_on", "segment_off", "page_title", "caps", "section", "progress", "icon"}) {
    ASSERT_EQ(r.count(name), 1u) << name;
  }
  probe_fill(shot, "background", {8.0f, 8.0f}, p.background);
  // Four points in from the left edge at mid-height: inside the border, away from the rounded
  // corners and ahead of the icon or label.
  const auto left_middle = [](ui::Rect x) { return ui::Pos2{x.min.x + 4.0f, x.center().y}; };
  probe_fill(shot, "Primary fill", left_middle(r.at("primary")), p.accent_fill);
  probe_fill(shot, "Neutral fill", left_middle(r.at("neutral")), p.neutral_fill);
  probe_fill(shot, "Danger fill", left_middle(r.at("danger")), p.danger_fill);
  probe_fill(shot, "Positive fill", left_middle(r.at("positive")), p.positive_fill);
  const ui::Rect n = r.at("neutral");
  // A strip 12 points wide across the middle of the top edge, reaching half a point outside and
  // one point inside, since a thin line does not fall on the same pixels at each scale.
  probe_near(shot, "Neutral border",
             ui::Rect::from_min_max({n.center().x - 6.0f, n.min.y - 0.5f},
                                    {n.center().x + 6.0f, n.min.y + 1.0f}),
             p.border, 6);
  const ui::Rect card = r.at("card");
  // Five points above the lower edge is within the card's 12-point bottom margin, so no content
  // can be hit.
  probe_fill(shot, "card surface", {card.center().x, card.max.y - 5.0f}, p.surface);
  probe_near(shot, "card border",
             ui::Rect::from_min_max({card.center().x, card.max.y - 1.5f},
                                    {card.center().x + 8.0f, card.max.y + 0.5f}),
             p.border, 6);
  const ui::Rect f = r.at("field");
  // Near the right end, away from the hint text and inside the focus outline.
  probe_fill(shot, "input fill", {f.max.x - 4.0f, f.center().y}, p.input_fill);
  const ui::Rect on = r.at("switch_on");
  // With the switch on, the knob sits at the right. For a 40 by 24 switch its centre is 12 points
  // from the right edge, and the track is sampled 6 points from the left.
  probe_fill(shot, "switch on", {on.min.x + 6.0f, on.center().y}, p.accent_fill, 4);
  probe_fill(shot, "switch knob", {on.max.x - on.height() / 2.0f, on.center().y}, p.on_accent, 4);
  const ui::Rect off = r.at("switch_off");
  // Mirrored: the knob of a switch that is off is at the left, so the track shows at the right.
  probe_fill(shot, "switch off", {off.max.x - 6.0f, off.center().y}, p.toggle_off_track, 4);
  probe_fill(shot, "selected segment", left_middle(r.at("segment_on")), p.accent_tint);
  probe_fill(shot, "segment", left_middle(r.at("segment_off")), p.input_fill);
  // Text is searched for over the whole label, as no fixed point is sure to hit a glyph.
  probe_near(shot, "page title text", r.at("page_title"), p.text, 10);
  probe_near(shot, "caption text", r.at("caps"), p.link, 14);
  probe_near(shot, "section title text", r.at("section"), p.text, 10);
  probe_near(shot, "section detail text", r.at("section"), p.text_muted, 12);
  // Icons are drawn, tinted.
  probe_near(shot, "icon tint", r.at("icon"), p.accent, 4);
  // The scroll bar's strip is free of the list's text, and the handle shows.
  ASSERT_EQ(r.count("scroll"), 1u);
  const ui::Rect list = r.at("scroll");
  // For example, with a list ending at x = 1100 no time may reach beyond 1091.
  EXPECT_LE(r.at("scroll_rows").max.x, list.max.x - 9.0f);
  // Covers the full height of the strip, so the check does not depend on where the handle stands.
  probe_near(
      shot, "scroll handle",
      ui::Rect::from_min_max({list.max.x - 9.0f, list.min.y}, {list.max.x - 1.0f, list.max.y}),
      p.neutral_fill, 6);
  const ui::Rect bar = r.at("progress");
  // The bar is 8 points high, so this is 8 points from its left end: past the rounding and well
  // inside the 60 percent that is filled.
  probe_fill(shot, "progress fill", {bar.min.x + bar.height(), bar.center().y}, p.accent, 14);
}

class Gallery : public ::testing::TestWithParam<float> {};

TEST_P(Gallery, DrawsEveryWidgetInBothPalettes) {
  const float scale = GetParam();
  testing::Desktop::Options opts;
  // Room for the window at the larger scale: 1160 by 900 points become 1740 by 1350 pixels.
  opts.width = 2200;
  opts.height = 1500;
  // 96 dpi is scale 1, so 1.5 gives 144.
  opts.dpi = static_cast<int>(96.0f * scale);
  // Declared before the context and the runner, so it is destroyed after them and the display
  // outlives the window.
  auto desktop = testing::Desktop::start(opts);
  ASSERT_NE(desktop, nullptr) << "Xvfb and openbox are needed";
  auto ctx = ui::Context::create();
  install_fonts(*ctx);
  window_glue::RunnerOptions ro;
  ro.root.with_title("ostrel gallery").with_inner_size({1160, 900});
  auto runner = window_glue::Runner::create(ro, ctx);
  ASSERT_TRUE(runner.has_value()) << runner.error();
  const float ppp = (*runner)->pixels_per_point(ui::root_viewport_id());
  EXPECT_NEAR(ppp, scale, 0.01f);
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "gui-gallery";
  std::filesystem::create_directories(dir);
  char scale_text[8];
  std::snprintf(scale_text, sizeof scale_text, "%.1f", static_cast<double>(scale));
  // One state serves both palettes, so the checks at the end cover the requests of all frames.
  gallery::State state;
  window_glue::Runner::AppUi app = [&](ui::Context& c) { gallery::draw(c, state); };
  // Both palettes run in the same context, which also tests switching the theme while the window
  // is open.
  for (bool dark : {false, true}) {
    state.dark = dark;
    // Several frames pass before the picture, so that layout based on the previous frame's sizes
    // can settle after the switch.
    for (int i = 0; i < 6; ++i) {
      (*runner)->frame(app);
    }
    auto image = (*runner)->screenshot(ui::root_viewport_id(), app);
    ASSERT_TRUE(image.has_value());
    const std::string name = std::string(dark ? "dark-" : "light-") + scale_text + ".png";
    // Only checks that the image can be encoded; the file itself is written by the runner below.
    const auto png = ui::encode_png(image->width, image->height, image->rgba.data());
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE((*runner)->save_screenshot_png(ui::root_viewport_id(), app, (dir / name).string()));
    // Adds the picture's name, such as dark-1.5.png, to failures reported from check_probes().
    SCOPED_TRACE(name);
    EXPECT_NEAR(static_cast<float>(image->width), 1160.0f * scale, 2.0f);
    // Moves the pixels out of the image, so its width has to be checked before this.
    check_probes(Shot{std::move(*image), ppp}, state);
    // The toolkit's own style follows the theme in the same frame.
    EXPECT_EQ(ctx->style()->visuals.panel_fill,
              dark ? DARK_PALETTE.background : LIGHT_PALETTE.background);
  }
  // Drawing never appended a request by itself.
  EXPECT_TRUE(state.actions.empty());
  EXPECT_TRUE(state.requests.empty());
}

// Test names may hold only letters, digits and underscores, hence Scale1_5. A further scale needs
// its own name here, since names must be unique.
INSTANTIATE_TEST_SUITE_P(Scales, Gallery, ::testing::Values(1.0f, 1.5f),
                         [](const auto& p) { return p.param == 1.0f ? "Scale1" : "Scale1_5"; });

}  // namespace
}  // namespace ostrel::client_ui
