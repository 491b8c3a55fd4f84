// A frame that changes part of a window paints and presents only that part:
// the X server gets, and reports as damage to anyone watching the window
// (the host's screen capture), only the boxes that changed, and the window's
// pixels there and everywhere else equal the frame painted whole. A picture
// whose pixels change under an unchanged draw list is presented; a new size
// and an exposure present the whole window (Xvfb + openbox, the window's
// pixels read back from the X server).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/gui_driver.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "small_window.hpp"
#include "x_watch.hpp"

namespace ostrel::window_glue {
namespace {

using Clock = std::chrono::steady_clock;

// Smallest box holding them all. It starts from the first box so that no corner from outside the
// list enters the minimum. Boxes (52,52)-(68,68) and (262,32)-(278,48) give (52,32)-(278,68). An
// empty list gives a default box, so check for emptiness before relying on the result.
PixelBox around(const std::vector<PixelBox>& boxes) {
  PixelBox all = boxes.empty() ? PixelBox{} : boxes.front();
  for (const PixelBox& b : boxes) {
    all = {std::min(all.x0, b.x0), std::min(all.y0, b.y0), std::max(all.x1, b.x1),
           std::max(all.y1, b.y1)};
  }
  return all;
}

// Shared edges count as inside, so a box is inside itself.
bool inside(const PixelBox& inner, const PixelBox& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

std::string text(const PixelBox& b) {
  return "(" + std::to_string(b.x0) + "," + std::to_string(b.y0) + ")-(" + std::to_string(b.x1) +
         "," + std::to_string(b.y1) + ")";
}

// The app callback reads these fields each time it runs, so a test changes the next frame by
// assigning to one of them.
struct Scene {
  ui::Color32 background = ui::Color32::from_rgb(0x30, 0x30, 0x38);
  ui::Color32 dot = ui::Color32::from_rgb(0xD0, 0x20, 0x20);
  // Centre in points. With the radius of 8 used when drawing, the dot spans 52 to 68 both ways,
  // the box the test steps expect.
  ui::Pos2 dot_at{60, 60};
  ui::Color32 picture = ui::Color32::from_rgb(0x20, 0xB0, 0x40);
  std::string label = "bekle";
};

constexpr int kPictureW = 40;
constexpr int kPictureH = 30;

// A window drawing one Scene, with a driver to read its pixels and a watch on its damage. Call
// start first and use the rest only if it returned true. The app callback captures this, so the
// object must stay where it is afterwards.
struct Fixture : SmallWindow {
  std::unique_ptr<testing::GuiDriver> gui;
  std::unique_ptr<XWatch> watch;
  ui::TextureId picture;
  Scene scene;
  Runner::AppUi app;

  // The base start comes first because the context, desktop and runner are used right after it.
  bool start() {
    if (!SmallWindow::start()) {
      return false;
    }
    picture = ctx->tex_manager()->alloc("picture", nullptr, ui::TextureOptions::linear());
    put_picture();
    app = [this](ui::Context& c) {
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(scene.background))
          .show(c, [this](ui::Ui& u) {
            u.label(scene.label);
            u.painter().circle_filled(scene.dot_at, 8, scene.dot);
            u.painter().image(picture, ui::Rect::from_min_size({150, 100}, {100, 80}),
                              ui::Rect::from_min_max({0, 0}, {1, 1}), ui::Color32::white());
          });
    };
    gui = std::make_unique<testing::GuiDriver>(desktop->display(), "/nonexistent");
    if (!gui->ok()) {
      ADD_FAILURE() << "no X display for the driver";
      return false;
    }
    settle();
    // Opened after settling, so that the first drawing of the window is over before damage is
    // watched.
    watch = XWatch::open(desktop->display(), runner->x11_window(ui::root_viewport_id()));
    if (!watch) {
      ADD_FAILURE() << "no damage extension";
      return false;
    }
    return true;
  }
  // Writes new pixels under the same texture id, so the shapes drawn stay identical and only the
  // texture's content differs.
  void put_picture() {
    std::vector<std::uint8_t> px(std::size_t{kPictureW} * kPictureH * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      px[i] = scene.picture.r;
      px[i + 1] = scene.picture.g;
      px[i + 2] = scene.picture.b;
      px[i + 3] = 255;
    }
    ctx->tex_manager()->update_pixels(picture, kPictureW, kPictureH, px.data(), kPictureW * 4);
  }
  // Frames for a while, so that the window is mapped, placed and drawn.
  void settle() {
    const auto end = Clock::now() + std::chrono::milliseconds(800);
    while (Clock::now() < end) {
      runner->step(app, 0.02);
      runner->frame(app);
    }
  }
  float ppp() const { return runner->pixels_per_point(ui::root_viewport_id()); }
  // Points to pixels, with the near edges cut down and the far edges rounded up so that partly
  // covered pixels belong to the box. At a scale of 1.25, an x0 of 50 is 62.5 and gives 62, while
  // an x1 of 278 is 347.5 and gives 348.
  PixelBox pixels(float x0, float y0, float x1, float y1) const {
    const float s = ppp();
    return {static_cast<int>(x0 * s), static_cast<int>(y0 * s), static_cast<int>(x1 * s + 0.999f),
            static_cast<int>(y1 * s + 0.999f)};
  }
  // The window's pixels on the X server equal the frame painted whole (the
  // window's screenshot, painted again and read back before it is shown).
  void shows_the_whole_frame() {
    // Captured before the screenshot paints again, so the comparison sees what the earlier
    // presents left in the window.
    const auto window = gui->capture(runner->x11_window(ui::root_viewport_id()));
    const auto frame = runner->screenshot(ui::root_viewport_id(), app);
    // A failed assertion here returns from this method alone; the calling test carries on.
    ASSERT_TRUE(window && frame);
    ASSERT_EQ(window->width, frame->width);
    ASSERT_EQ(window->height, frame->height);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < frame->height; ++y) {
      for (int x = 0; x < frame->width; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * frame->width + x) * 4;
        const testing::Rgb want{frame->rgba[i], frame->rgba[i + 1], frame->rgba[i + 2]};
        const testing::Rgb got = window->at(x, y);
        // Small rounding differences pass. Beyond that all wrong pixels are counted, but just the
        // first is described, to keep the message short.
        if (testing::colour_distance(got, want) > 2) {
          if (wrong++ == 0) {
            first = "at " + std::to_string(x) + "," + std::to_string(y) + " the window shows " +
                    std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                    std::to_string(got.b) + " where the frame has " + std::to_string(want.r) + "," +
                    std::to_string(want.g) + "," + std::to_string(want.b);
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << first;
  }
};

TEST(PartialPresent, AChangedPartIsPresentedAloneAndTheRestKeepsItsPixels) {
  Fixture f;
  if (!f.start()) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  const PixelSize window = {static_cast<int>(320 * f.ppp()), static_cast<int>(240 * f.ppp())};
  const long long window_area = static_cast<long long>(window.width) * window.height;
  // One change to the scene and what it must cost: presents is the exact number over all the
  // frames run for the step, not a minimum.
  struct Step {
    const char* what;
    std::function<void(Fixture&)> change;
    std::uint64_t presents;
    // Presented in part, covering this box (else the whole window may be).
    std::optional<PixelBox> part;
  };
  // Built after start because pixels needs the runner's scale.
  const std::vector<Step> steps = {
      {"nothing changes", [](Fixture&) {}, 0, std::nullopt},
      {"the dot's colour (its edges anti-aliased)",
       [](Fixture& x) { x.scene.dot = ui::Color32::from_rgb(0x20, 0x40, 0xD0); }, 1,
       f.pixels(52, 52, 68, 68)},
      {"the picture's pixels under an unchanged draw list",
       [](Fixture& x) {
         x.scene.picture = ui::Color32::from_rgb(0xE0, 0xC0, 0x20);
         x.put_picture();
       },
       1, f.pixels(150, 100, 250, 180)},
      {"the dot's colour again",
       [](Fixture& x) { x.scene.dot = ui::Color32::from_rgb(0xF0, 0xF0, 0xF0); }, 1,
       f.pixels(52, 52, 68, 68)},
      {"the dot moved: both places, apart",
       [](Fixture& x) {
         // The old place spans (52,52)-(68,68) and the new one (262,32)-(278,48), so the box
         // covering both is (52,32)-(278,68).
         x.scene.dot_at = {270, 40};
       },
       1, f.pixels(52, 32, 278, 68)},
      {"a label with glyphs not drawn before (the font atlas grows)",
       [](Fixture& x) { x.scene.label = "ĞÜŞ İÖÇ qxz"; }, 1, std::nullopt},
      {"nothing changes again", [](Fixture&) {}, 0, std::nullopt},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Drops damage left from earlier steps, so that this step answers for its own alone.
    f.watch->reset();
    s.change(f);
    const std::uint64_t presented = f.runner->presented_frames(ui::root_viewport_id());
    // More frames than any step may present: the surplus ones show that a frame without a change
    // is not presented again.
    for (int i = 0; i < 5; ++i) {
      f.runner->frame(f.app);
    }
    EXPECT_EQ(f.runner->presented_frames(ui::root_viewport_id()) - presented, s.presents);
    // Damage reports come from the X server in their own time. The wait also gives unwanted damage
    // a chance to show up in the steps that expect none.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<PixelBox> damage = f.watch->take();
    if (s.presents == 0) {
      EXPECT_TRUE(damage.empty()) << text(around(damage));
    }
    if (s.part) {
      const Runner::Presented last = f.runner->last_presented(ui::root_viewport_id());
      ASSERT_FALSE(last.whole);
      // The checks below form a chain: the expected part lies within the damage bounds, and those
      // lie within the boxes the runner says it presented.
      const PixelBox boxes = around(last.boxes);
      EXPECT_TRUE(inside(*s.part, boxes)) << text(*s.part) << " not in " << text(boxes);
      ASSERT_FALSE(damage.empty());
      // What the X server was given: the changed part, a small share of
      // the window.
      const PixelBox bounds = around(damage);
      long long area = 0;
      for (const PixelBox& b : damage) {
        area += b.area();
      }
      EXPECT_TRUE(inside(bounds, boxes)) << text(bounds) << " beyond " << text(boxes);
      EXPECT_TRUE(inside(*s.part, bounds)) << text(*s.part) << " not in " << text(bounds);
      // Areas are summed box by box, so two distant boxes do not count the gap between them. The
      // total must stay under a quarter of the window: at a scale of 1 the picture is 100 x 80 =
      // 8000, and 32000 is below 76800.
      EXPECT_LT(area * 4, window_area) << text(bounds);
    }
    // Runs for the steps without a part too, since a skipped or whole present must leave the right
    // pixels as well.
    f.shows_the_whole_frame();
  }
}

TEST(PartialPresent, ANewSizeAndAnExposureArePresentedWhole) {
  Fixture f;
  if (!f.start()) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  const unsigned long window = f.runner->x11_window(ui::root_viewport_id());
  // Frames until a present that covered the whole window.
  auto presents_whole = [&](std::uint64_t since) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
      f.runner->step(f.app, 0.02);
      if (f.runner->presented_frames(ui::root_viewport_id()) > since &&
          f.runner->last_presented(ui::root_viewport_id()).whole) {
        return true;
      }
    }
    return false;
  };
  // A change of part first, so that the next present would be partial.
  f.scene.dot = ui::Color32::from_rgb(0x20, 0x40, 0xD0);
  f.runner->frame(f.app);
  // Confirms the starting point: without a partial present here, the whole ones below would prove
  // nothing.
  ASSERT_FALSE(f.runner->last_presented(ui::root_viewport_id()).whole);

  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", window);
  // Read before the resize, so that the present it causes cannot be missed.
  std::uint64_t since = f.runner->presented_frames(ui::root_viewport_id());
  ASSERT_EQ(f.desktop->run("xdotool", {"windowsize", id, "400", "300"}).exit_code, 0);
  EXPECT_TRUE(presents_whole(since)) << "a new size";
  // Lets the new size take effect everywhere before the comparison, which requires window and
  // frame to have equal dimensions.
  f.settle();
  f.shows_the_whole_frame();

  f.settle();
  // Read again after settling, so presents still owed to the resize are not taken for the
  // exposure's.
  since = f.runner->presented_frames(ui::root_viewport_id());
  // Just a part of the window is covered, yet the present that follows must be a whole one.
  f.watch->cover(20, 20, 200, 150);
  EXPECT_TRUE(presents_whole(since)) << "an exposure";
  f.settle();
  f.shows_the_whole_frame();
}

}  // namespace
}  // namespace ostrel::window_glue
