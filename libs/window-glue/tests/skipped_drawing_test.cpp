// Frames of the refresh rhythm that skip drawing, on a private desktop: an
// idle window runs its update every tick and draws about once a second,
// keeping its windows; input, a wake, a deadline, a tooltip's delay and an
// animation still draw at once or on time; an update that sends a command
// is drawn at once, with the same input time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "small_window.hpp"

namespace ostrel::window_glue {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

const ui::ViewportId kChild = ui::Id::new_(std::string_view("ostrel-chat")).with(1);
const ui::Id kAnim = ui::Id::new_(std::string_view("fade"));

// An app on the refresh rhythm: its update (every frame) and its drawing
// (only when the frame is drawn), a second window beside the main one.
struct App {
  Clock::time_point t0 = Clock::now();
  int updates = 0;
  int draws = 0;
  // When each drawn frame ran, in seconds since t0, and its input time.
  std::vector<double> drawn_at;
  double last_drawn_input = -1;
  double last_update_input = -1;
  // Runs once, in the next frame's update.
  std::function<void(ui::Context&)> on_update;
  bool skipped_on_update = false;
  bool animate = false;
  std::vector<float> animated;
  std::optional<double> tooltip_at;
  ui::Rect button_rect;

  void operator()(ui::Context& c) {
    ++updates;
    last_update_input = c.input().time;
    if (on_update) {
      auto f = std::move(on_update);
      on_update = {};
      skipped_on_update = c.drawing_skipped();
      f(c);
    }
    if (c.drawing_skipped()) {
      return;
    }
    ++draws;
    drawn_at.push_back(seconds_since(t0));
    last_drawn_input = c.input().time;
    const float a = c.animate_bool_with_time(kAnim, animate, 0.4f);
    if (animate) {
      animated.push_back(a);
    }
    ui::CentralPanel().show(c, [&](ui::Ui& u) {
      u.label("bekle");
      u.add_space(40);
      const ui::Response r = u.button("Bağlan");
      button_rect = r.rect;
      r.on_hover_ui([&](ui::Ui& t) {
        if (!tooltip_at) {
          tooltip_at = seconds_since(t0);
        }
        t.label("Bağlanmak için tıklayın");
      });
    });
    c.show_viewport_immediate(
        kChild, ui::ViewportBuilder().with_title("sohbet").with_inner_size({320, 200}),
        [](ui::Context& cc, ui::ViewportClass) {
          ui::CentralPanel().show(cc, [](ui::Ui& u) { u.label("sohbet penceresi"); });
        });
    c.request_refresh_after(0.08);
  }
};

struct Fixture : SmallWindow {
  App app;
  Runner::AppUi ui;
  // Root frames whose input carried a pointer motion, since t0.
  std::vector<double> motion_frames;

  bool start() {
    RunnerOptions opts;
    opts.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size({640, 480});
    if (!SmallWindow::start(opts)) {
      return false;
    }
    runner->set_input_observer([this](ui::ViewportId id, const ui::RawInput& in) {
      const bool moved = std::any_of(in.events.begin(), in.events.end(), [](const ui::Event& e) {
        return std::holds_alternative<ui::event::PointerMoved>(e);
      });
      if (id == ui::root_viewport_id() && moved) {
        motion_frames.push_back(seconds_since(app.t0));
      }
    });
    ui = [this](ui::Context& c) { app(c); };
    pump(1.0);  // a new window's first frames
    return true;
  }
  void pump(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      runner->step(ui, std::max(0.0, std::chrono::duration<double>(end - Clock::now()).count()));
    }
  }
  bool pump_until(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < end) {
      runner->step(ui, 0.01);
    }
    return done();
  }
  // Right after a drawn frame (the next one of the one-second floor is far).
  void after_a_drawn_frame() {
    const int d = app.draws;
    pump_until([&] { return app.draws > d; }, 2.0);
  }
  // Runs a program on another thread while the loop keeps serving the display.
  void run_pumping(const std::string& program, const std::vector<std::string>& args) {
    std::atomic<bool> finished{false};
    std::thread t([&] {
      desktop->run(program, args);
      finished = true;
    });
    pump_until([&] { return finished.load(); }, 20);
    t.join();
  }
  std::string root_window() const {
    return std::to_string(runner->x11_window(ui::root_viewport_id()));
  }
  bool has_child() const {
    const auto ids = runner->window_ids();
    return std::find(ids.begin(), ids.end(), kChild) != ids.end();
  }
};

#define START_OR_SKIP(f)                                 \
  if (!(f).start()) {                                    \
    GTEST_SKIP() << "no Xvfb/openbox desktop available"; \
  }

bool shows_label(const std::vector<ui::AccessNode>& nodes, const std::string& label) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const ui::AccessNode& n) { return n.info.label == label; });
}

TEST(SkippedDrawing, AnIdleWindowUpdatesEveryTickDrawsAboutOnceASecondAndKeepsItsWindows) {
  Fixture f;
  START_OR_SKIP(f);
  ASSERT_TRUE(f.has_child());
  const std::uint64_t child_presented = f.runner->presented_frames(kChild);
  const int u0 = f.app.updates;
  const int d0 = f.app.draws;
  const std::uint64_t n0 = f.runner->undrawn_frames();
  const std::size_t first = f.app.drawn_at.size();
  const double from = seconds_since(f.app.t0);
  f.pump(3.0);
  // 3 s of ticks every 0.08 s: about 37 updates (fewer on a loaded machine),
  // about three of them drawn.
  EXPECT_GE(f.app.updates - u0, 25);
  EXPECT_GE(f.app.draws - d0, 2);
  EXPECT_LE(f.app.draws - d0, 5);
  EXPECT_GE(f.runner->undrawn_frames() - n0, 20u);
  EXPECT_EQ(static_cast<std::uint64_t>(f.app.updates - u0),
            static_cast<std::uint64_t>(f.app.draws - d0) + (f.runner->undrawn_frames() - n0));
  // No second passes without a drawn frame (a little late under load).
  double last = from;
  for (std::size_t i = first; i < f.app.drawn_at.size(); ++i) {
    EXPECT_LE(f.app.drawn_at[i] - last, 1.15) << "drawn frame " << i;
    last = f.app.drawn_at[i];
  }
  EXPECT_LE(seconds_since(f.app.t0) - last, 1.15);
  // The window declared in the last drawn frame stays open, keeps its
  // controls and is not painted again.
  EXPECT_TRUE(f.has_child());
  EXPECT_TRUE(shows_label(f.runner->accessibility(kChild), "sohbet penceresi"));
  EXPECT_TRUE(shows_label(f.runner->accessibility(ui::root_viewport_id()), "bekle"));
  EXPECT_EQ(f.runner->presented_frames(kChild), child_presented);
}

TEST(SkippedDrawing, InputAWakeADeadlineATooltipAndAnAnimationStillDrawAtOnceOrOnTime) {
  Fixture f;
  START_OR_SKIP(f);
  struct Case {
    const char* what;
    // Starts the trigger; returns its time (seconds since t0).
    std::function<double()> trigger;
    double lo;
    double hi;
  };
  std::thread waker;
  const std::vector<Case> cases = {
      {"a wake from another thread",
       [&] {
         const double at = seconds_since(f.app.t0);
         waker = std::thread([&] { f.ctx->request_repaint(); });
         return at;
       },
       0.0, 0.15},
      {"pointer input through XTest",
       [&] {
         const double at = seconds_since(f.app.t0);
         f.run_pumping("xdotool", {"mousemove", "--window", f.root_window(), "30", "300"});
         return at;
       },
       0.0, 0.5},
      {"a deadline asked in a skipped frame's update",
       [&] {
         double asked = -1;
         f.app.on_update = [&](ui::Context& c) {
           asked = seconds_since(f.app.t0);
           c.request_repaint_after(0.4);
         };
         f.pump_until([&] { return !f.app.on_update; }, 1.0);
         EXPECT_TRUE(f.app.skipped_on_update);
         return asked;
       },
       0.36, 0.6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    f.after_a_drawn_frame();
    // A quarter of a second of ticks without a drawn frame: the window idles.
    const int d = f.app.draws;
    f.pump(0.25);
    EXPECT_EQ(f.app.draws, d);
    const std::size_t before = f.app.drawn_at.size();
    const double at = k.trigger();
    ASSERT_TRUE(f.pump_until([&] { return f.app.drawn_at.size() > before; }, 2.0));
    if (waker.joinable()) {
      waker.join();
    }
    const double delay = f.app.drawn_at[before] - at;
    EXPECT_GE(delay, k.lo);
    EXPECT_LE(delay, k.hi);
  }
  ASSERT_FALSE(f.motion_frames.empty());

  // A tooltip shows after its delay (0.5 s) once the pointer rests on its
  // control, though no tick of the rhythm draws.
  {
    SCOPED_TRACE("a tooltip's delay");
    f.after_a_drawn_frame();
    const ui::Pos2 c =
        f.app.button_rect.center() * f.runner->pixels_per_point(ui::root_viewport_id());
    const std::size_t moves = f.motion_frames.size();
    f.run_pumping("xdotool",
                  {"mousemove", "--window", f.root_window(), std::to_string(static_cast<int>(c.x)),
                   std::to_string(static_cast<int>(c.y))});
    ASSERT_TRUE(f.pump_until([&] { return f.motion_frames.size() > moves; }, 2.0));
    const double rested = f.motion_frames.back();
    ASSERT_TRUE(f.pump_until([&] { return f.app.tooltip_at.has_value(); }, 2.0));
    EXPECT_GE(*f.app.tooltip_at - rested, 0.45);
    EXPECT_LE(*f.app.tooltip_at - rested, 0.75);
  }

  // An animation draws every frame until it ends.
  {
    SCOPED_TRACE("an animation");
    f.run_pumping("xdotool", {"mousemove", "--window", f.root_window(), "30", "300"});
    f.after_a_drawn_frame();
    f.pump(0.25);
    f.app.animate = true;
    const double at = seconds_since(f.app.t0);
    const std::size_t before = f.app.drawn_at.size();
    std::thread t([&] { f.ctx->request_repaint(); });
    t.join();
    ASSERT_TRUE(f.pump_until(
        [&] { return !f.app.animated.empty() && f.app.animated.back() == 1.0f; }, 2.0));
    const double took = f.app.drawn_at.back() - at;
    EXPECT_GE(took, 0.38);
    EXPECT_LE(took, 0.7);
    // Drawn all along, not only at the ticks of the rhythm.
    EXPECT_GE(f.app.drawn_at.size() - before, 8u);
    EXPECT_TRUE(std::is_sorted(f.app.animated.begin(), f.app.animated.end()));
  }
}

TEST(SkippedDrawing, AnUpdateThatSendsACommandOrAsksForARepaintIsDrawnAtOnceWithTheSameTime) {
  Fixture f;
  START_OR_SKIP(f);
  struct Case {
    const char* what;
    std::function<void(ui::Context&)> update;
  };
  const std::vector<Case> cases = {
      {"a command to the main window",
       [](ui::Context& c) { c.send_viewport_cmd(ui::vc::Title{"yeni başlık"}); }},
      {"a repaint now", [](ui::Context& c) { c.request_repaint(); }},
      {"a command to the other window",
       [](ui::Context& c) { c.send_viewport_cmd_to(kChild, ui::vc::Title{"sohbet 2"}); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    f.after_a_drawn_frame();
    f.pump(0.25);
    const int d = f.app.draws;
    f.app.on_update = k.update;
    ASSERT_TRUE(f.pump_until([&] { return !f.app.on_update; }, 1.0));
    EXPECT_TRUE(f.app.skipped_on_update);
    // Drawn in the same turn of the loop, continuing the update's time.
    EXPECT_EQ(f.app.draws, d + 1);
    EXPECT_EQ(f.app.last_drawn_input, f.app.last_update_input);
  }
  const auto title = f.desktop->run("xprop", {"-id", f.root_window(), "_NET_WM_NAME"});
  EXPECT_NE(title.out.find("yeni başlık"), std::string::npos) << title.out;
  EXPECT_TRUE(f.has_child());
}

}  // namespace
}  // namespace ostrel::window_glue
