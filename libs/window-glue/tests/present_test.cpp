// Frames that change nothing are not presented again; frames that change
// something are, in the window they change (Xvfb + openbox, the pixels read
// back from the X server).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/gui_driver.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "small_window.hpp"

namespace ostrel::window_glue {
namespace {

using Clock = std::chrono::steady_clock;

// Used both to open the second window and to look it up by id in the checks, so the two must stay
// the same value.
const ui::Id kSecond = ui::Id::new_(std::string_view("ostrel-second")).with(1);

// What a step may change between frames. The app reads these fields anew on every run, so a
// changed field shows up in the next frame without rebuilding the app.
struct Picture {
  ui::Color32 main = ui::Color32::from_rgb(0xD0, 0x20, 0x20);
  ui::Color32 second = ui::Color32::from_rgb(0x20, 0x40, 0xD0);
  // The later step swaps this for "belek", the same five letters in another order, so that frame
  // needs no glyph that has not been drawn before.
  std::string text = "bekle";
};

// The app captures this fixture by pointer, so the object must stay where it is once start() has
// run.
struct Fixture : SmallWindow {
  Picture picture;
  Runner::AppUi app;

  bool start() {
    if (!SmallWindow::start()) {
      return false;
    }
    app = [this](ui::Context& c) {
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(picture.main))
          .show(c, [this](ui::Ui& u) { u.label(picture.text); });
      // The main window covers x from 40 to 360 and this one begins at 600, so neither hides the
      // other when pixels are read from the screen.
      c.show_viewport_immediate(kSecond,
                                ui::ViewportBuilder()
                                    .with_title("ikinci")
                                    .with_inner_size({200, 150})
                                    .with_position({600, 40}),
                                [this](ui::Context& cc, ui::ViewportClass) {
                                  ui::CentralPanel()
                                      .frame(ui::Frame::none().with_fill(picture.second))
                                      .show(cc, [](ui::Ui& u) { u.label("ikinci"); });
                                });
    };
    return true;
  }
  // Frames for a while, so that both windows are mapped and drawn.
  void settle() {
    const auto end = Clock::now() + std::chrono::milliseconds(800);
    while (Clock::now() < end) {
      runner->step(app, 0.02);
      runner->frame(app);
    }
  }
  // The window's top left corner on the screen (xwininfo).
  std::optional<std::pair<int, int>> origin(unsigned long window) {
    // "0x", 16 hex digits and the terminating null take 19 bytes, so a 64-bit id fits.
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    const auto r = desktop->run("xwininfo", {"-id", id});
    // Reads the integer that follows a key; atoi skips the blanks after the colon, so "X:  40"
    // gives 40. A missing key gives nullopt rather than 0, which would pass for a real coordinate.
    auto number = [&](const std::string& key) -> std::optional<int> {
      const auto p = r.out.find(key);
      if (p == std::string::npos) {
        return std::nullopt;
      }
      return std::atoi(r.out.c_str() + p + key.size());
    };
    const auto x = number("Absolute upper-left X:");
    const auto y = number("Absolute upper-left Y:");
    if (r.exit_code != 0 || !x || !y) {
      return std::nullopt;
    }
    return std::pair{*x, *y};
  }
  // Frames until the window's pixel has the colour (the X server shows it).
  bool shows(testing::GuiDriver& gui, ui::ViewportId id, ui::Color32 colour) {
    const testing::Rgb want{colour.r, colour.g, colour.b};
    const auto end = Clock::now() + std::chrono::seconds(5);
    // The screen's pixel (a window's own contents read back are the
    // server's, not what the window shows).
    const auto at = origin(runner->x11_window(id));
    // The position is read once, before the wait, so the window must not move while its pixel is
    // polled.
    if (!at) {
      ADD_FAILURE() << "no position for the window";
      return false;
    }
    std::optional<testing::Rgb> px;
    while (Clock::now() < end) {
      // The offset (150, 100) lies inside both windows, 320 x 240 and 200 x 150, so one probe
      // point serves for either.
      px = gui.pixel(0, at->first + 150, at->second + 100);
      if (px && testing::colour_distance(*px, want) <= 6) {
        return true;
      }
      runner->step(app, 0.02);
    }
    // A colour of -1,-1,-1 means that no pixel could be read at the last try.
    ADD_FAILURE() << "the window shows " << (px ? px->r : -1) << "," << (px ? px->g : -1) << ","
                  << (px ? px->b : -1);
    return false;
  }
};

TEST(Present, AnUnchangedFrameIsNotPresentedAgainAndAChangedOneIsInItsOwnWindow) {
  Fixture f;
  if (!f.start()) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  testing::GuiDriver gui(f.desktop->display(), "/nonexistent");
  ASSERT_TRUE(gui.ok());
  f.settle();
  ASSERT_EQ(f.runner->window_ids().size(), 2u);
  ASSERT_TRUE(f.shows(gui, ui::root_viewport_id(), f.picture.main));
  ASSERT_TRUE(f.shows(gui, kSecond, f.picture.second));
  // Let the window manager's first exposures pass.
  f.settle();

  // The change is applied once before a run of frames, and the two numbers are how many presents
  // that whole run may add to each window.
  struct Step {
    const char* what;
    std::function<void(Picture&)> change;
    std::uint64_t main_presents;
    std::uint64_t second_presents;
  };
  // Changes pile up, since the picture is not reset between steps: the last step runs with the
  // green main window, "belek" and the yellow second window, and expects 0 and 0.
  const std::vector<Step> steps = {
      {"nothing changes", [](Picture&) {}, 0, 0},
      {"the main window's colour",
       [](Picture& p) { p.main = ui::Color32::from_rgb(0x20, 0xB0, 0x40); }, 1, 0},
      {"the main window's text (glyphs it has drawn)", [](Picture& p) { p.text = "belek"; }, 1, 0},
      {"the second window's colour",
       [](Picture& p) { p.second = ui::Color32::from_rgb(0xE0, 0xC0, 0x20); }, 0, 1},
      {"nothing changes again", [](Picture&) {}, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(f.picture);
    // Baselines are taken after the picture changes but before a frame draws it, so the present it
    // causes falls inside the counted span.
    const std::uint64_t main0 = f.runner->presented_frames(ui::root_viewport_id());
    const std::uint64_t second0 = f.runner->presented_frames(kSecond);
    const std::uint64_t frames0 = f.runner->frame_count();
    // The first of the 20 frames carries the change and the other 19 repeat it, so a changed
    // window gains 1 present, not 20.
    for (int i = 0; i < 20; ++i) {
      f.runner->frame(f.app);
    }
    // Shows that the frames really ran; otherwise an expected count of 0 could pass with nothing
    // drawn.
    EXPECT_EQ(f.runner->frame_count() - frames0, 20u);
    EXPECT_EQ(f.runner->presented_frames(ui::root_viewport_id()) - main0, s.main_presents);
    EXPECT_EQ(f.runner->presented_frames(kSecond) - second0, s.second_presents);
    // The counts are compared before these calls because shows() steps the runner itself. Both
    // windows are checked, so the one that was not presented must still show its old colour.
    EXPECT_TRUE(f.shows(gui, ui::root_viewport_id(), f.picture.main));
    EXPECT_TRUE(f.shows(gui, kSecond, f.picture.second));
  }
}

}  // namespace
}  // namespace ostrel::window_glue
