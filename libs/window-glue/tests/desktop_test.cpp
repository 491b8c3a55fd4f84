// The window glue on a private desktop (Xvfb + openbox): windows and their
// properties, scale, mark and sweep, the wait for repaints, XTest input,
// the clipboard and the pointer shape.
#include "ostrel/testing/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "slow_clipboard_owner.hpp"
#include "x_destroyed_window.hpp"
#include "xfixes_probe.hpp"

namespace ostrel::window_glue {
namespace {

using Clock = std::chrono::steady_clock;

// How long a test waits for something the loop is sure to see (a window's
// control, a key, a paste) before it gives up: room for a starved machine;
// a passing test goes on as soon as it came.
constexpr double kPatience = 60;

std::string hex(unsigned long w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", w);
  return buf;
}

const ui::Id kChat = ui::Id::new_(std::string_view("ostrel-chat")).with(1);
const ui::Id kTransfer = ui::Id::new_(std::string_view("ostrel-transfer")).with(1);

struct Fixture {
  std::unique_ptr<testing::Desktop> desktop;
  std::shared_ptr<ui::Context> ctx;
  std::unique_ptr<Runner> runner;
  std::vector<ui::Event> root_events;

  // The root window's text input (off: raw keys only).
  bool text_input = true;
  bool start(ui::Vec2 root_size = {640, 480}, int dpi = 0) {
    testing::Desktop::Options o;
    o.dpi = dpi;
    desktop = testing::Desktop::start(o);
    if (!desktop) {
      return false;
    }
    ctx = ui::Context::create();
    RunnerOptions opts;
    opts.root.with_title("ostrel - Uzaktan Kontrol")
        .with_inner_size(root_size)
        .with_min_inner_size({320, 240})
        .with_text_input(text_input);
    auto r = Runner::create(opts, ctx);
    if (!r) {
      ADD_FAILURE() << r.error();
      return false;
    }
    runner = std::move(*r);
    runner->set_input_observer([this](ui::ViewportId id, const ui::RawInput& in) {
      if (id == ui::root_viewport_id()) {
        root_events.insert(root_events.end(), in.events.begin(), in.events.end());
      }
    });
    return true;
  }
  // Pumps the loop until `done` or a time-out.
  bool pump_until(const Runner::AppUi& app, const std::function<bool()>& done,
                  double seconds = 10) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      runner->step(app, 0.02);
      if (done()) {
        return true;
      }
    }
    return done();
  }
  testing::Desktop::Result xprop(unsigned long w, const std::string& prop) {
    return desktop->run("xprop", {"-id", hex(w), prop});
  }
  // Runs a program on another thread while the loop keeps serving the display
  // until the program ends (a drag source waits for the window's answers).
  testing::Desktop::Result run_pumping(const Runner::AppUi& app, const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::string& input = {}) {
    testing::Desktop::Result result;
    std::atomic<bool> finished{false};
    std::thread t([&] {
      result =
          desktop->run(program, args, input, std::chrono::seconds(static_cast<int>(kPatience)));
      finished = true;
    });
    while (!finished) {
      runner->step(app, 0.02);
    }
    t.join();
    return result;
  }
};

#define START_OR_SKIP(f, ...)                            \
  if (!(f).start(__VA_ARGS__)) {                         \
    GTEST_SKIP() << "no Xvfb/openbox desktop available"; \
  }

TEST(Desktop, TheRootAndTwoViewportsOpenWithClassTitlesAndMinimumSizes) {
  Fixture f;
  START_OR_SKIP(f);
  bool transfer = true;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("ana"); });
    ui::ViewportBuilder chat;
    chat.with_title("Sohbet · Ayşe").with_inner_size({420, 600}).with_min_inner_size({340, 420});
    c.show_viewport_immediate(kChat, chat, [](ui::Context& cc, ui::ViewportClass) {
      ui::CentralPanel().show(cc, [](ui::Ui& u) { u.label("sohbet"); });
    });
    if (transfer) {
      ui::ViewportBuilder b;
      b.with_title("Dosya aktarımı · Ayşe")
          .with_inner_size({760, 640})
          .with_min_inner_size({460, 420});
      c.show_viewport_immediate(kTransfer, b, [](ui::Context& cc, ui::ViewportClass) {
        ui::CentralPanel().show(cc, [](ui::Ui& u) { u.label("aktarım"); });
      });
    }
  };
  for (int i = 0; i < 3; ++i) {
    f.runner->frame(app);
  }
  ASSERT_EQ(f.runner->window_ids().size(), 3u);
  struct Expect {
    ui::ViewportId id;
    std::string title;
    std::string min;
  };
  for (const Expect& e : {Expect{ui::root_viewport_id(), "ostrel - Uzaktan Kontrol", "320 by 240"},
                          Expect{kChat, "Sohbet · Ayşe", "340 by 420"},
                          Expect{kTransfer, "Dosya aktarımı · Ayşe", "460 by 420"}}) {
    const unsigned long w = f.runner->x11_window(e.id);
    ASSERT_NE(w, 0u);
    EXPECT_NE(f.xprop(w, "WM_CLASS").out.find("\"ostrel-client\""), std::string::npos);
    EXPECT_NE(f.xprop(w, "_NET_WM_NAME").out.find(e.title), std::string::npos) << e.title;
    EXPECT_NE(f.xprop(w, "WM_NORMAL_HINTS").out.find("minimum size: " + e.min), std::string::npos)
        << f.xprop(w, "WM_NORMAL_HINTS").out;
  }
  // A viewport the frame no longer declares is gone after that frame.
  const unsigned long tw = f.runner->x11_window(kTransfer);
  transfer = false;
  f.runner->frame(app);
  EXPECT_EQ(f.runner->window_ids().size(), 2u);
  EXPECT_EQ(f.runner->x11_window(kTransfer), 0u);
  EXPECT_NE(f.desktop->run("xwininfo", {"-id", hex(tw)}).exit_code, 0);
}

TEST(Desktop, ViewportSizesArePointsTimesTheScale) {
  Fixture f;
  START_OR_SKIP(f, ui::Vec2{800, 600}, 144);
  Runner::AppUi app = [](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("ölçek"); });
  };
  f.runner->frame(app);
  f.runner->frame(app);
  EXPECT_FLOAT_EQ(f.runner->pixels_per_point(ui::root_viewport_id()), 1.5f);
  const auto info =
      f.desktop->run("xwininfo", {"-id", hex(f.runner->x11_window(ui::root_viewport_id()))});
  EXPECT_NE(info.out.find("Width: 1200"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Height: 900"), std::string::npos) << info.out;
  // The frame sees the window in points.
  EXPECT_NEAR(f.ctx->screen_rect().width(), 800.0f, 0.5f);
  // A screenshot command: the next input carries the window's pixels.
  f.ctx->send_viewport_cmd_to(ui::root_viewport_id(), ui::vc::Screenshot{42});
  f.runner->frame(app);
  const ui::event::Screenshot* shot = nullptr;
  f.pump_until(
      app,
      [&] {
        for (const auto& e : f.root_events) {
          if (const auto* s = std::get_if<ui::event::Screenshot>(&e)) {
            shot = s;
          }
        }
        return shot != nullptr;
      },
      5);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->user_data, 42u);
  EXPECT_EQ(shot->width, 1200);
  EXPECT_EQ(shot->height, 900);
  EXPECT_EQ(shot->rgba.size(), 1200u * 900u * 4u);
}

TEST(Desktop, ATimedRepaintWakesTheLoopInTimeAndAnIdleWindowCostsNothing) {
  Fixture f;
  START_OR_SKIP(f);
  bool ask = false;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("bekle"); });
    if (ask) {
      ask = false;
      c.request_repaint_after(0.25);
    }
  };
  // Settle: the first frames of a new window.
  f.pump_until(
      app, [] { return false; }, 1.0);
  ask = true;
  f.runner->frame(app);
  const auto asked = Clock::now();
  const std::uint64_t n = f.runner->frame_count();
  while (f.runner->frame_count() == n && Clock::now() - asked < std::chrono::seconds(3)) {
    f.runner->step(app, 3.0);
  }
  const double waited = std::chrono::duration<double>(Clock::now() - asked).count();
  EXPECT_GE(waited, 0.22);
  // Generous above: a loaded test machine schedules the wake late.
  EXPECT_LE(waited, 0.75);
  // A wake from another thread.
  const std::uint64_t m = f.runner->frame_count();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f.ctx->request_repaint();
  });
  const auto t0 = Clock::now();
  while (f.runner->frame_count() == m && Clock::now() - t0 < std::chrono::seconds(3)) {
    f.runner->step(app, 5.0);
  }
  waker.join();
  EXPECT_GT(f.runner->frame_count(), m);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2.0);
  // Idle: ten seconds of waiting cost under 1 % of a core.
  timespec c0{}, c1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  const auto w0 = Clock::now();
  while (Clock::now() - w0 < std::chrono::seconds(10)) {
    f.runner->step(app, 10.0 - std::chrono::duration<double>(Clock::now() - w0).count());
  }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  const double cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.1) << "CPU seconds while idle";
}

TEST(Desktop, TestsFindControlsByTheirDescriptionAndClickThem) {
  Fixture f;
  START_OR_SKIP(f, ui::Vec2{640, 480}, 144);
  int clicks = 0;
  bool background = false;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [&](ui::Ui& u) {
      u.add_space(60);
      if (u.button("Bağlan").clicked()) {
        ++clicks;
      }
      u.checkbox(background, "Arka planda çalış");
    });
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  const std::string win = std::to_string(f.runner->x11_window(ui::root_viewport_id()));
  const float ppp = f.runner->pixels_per_point(ui::root_viewport_id());
  auto click = [&](ui::WidgetType type, const std::string& label) {
    // The control is there once a frame has laid it out.
    std::vector<ui::AccessNode> nodes;
    const auto found = [&] {
      return std::find_if(nodes.begin(), nodes.end(), [&](const ui::AccessNode& n) {
        return n.info.type == type && n.info.label == label;
      });
    };
    f.pump_until(
        app,
        [&] {
          nodes = f.runner->accessibility(ui::root_viewport_id());
          return found() != nodes.end();
        },
        kPatience);
    const auto it = found();
    if (it == nodes.end()) {
      ADD_FAILURE() << "no control " << label;
      return;
    }
    const ui::Pos2 c = it->rect.center() * ppp;
    f.run_pumping(app, "xdotool",
                  {"mousemove", "--window", win, std::to_string(static_cast<int>(c.x)),
                   std::to_string(static_cast<int>(c.y)), "click", "1"});
  };
  click(ui::WidgetType::Button, "Bağlan");
  EXPECT_TRUE(f.pump_until(
      app, [&] { return clicks == 1; }, kPatience));
  click(ui::WidgetType::Checkbox, "Arka planda çalış");
  EXPECT_TRUE(f.pump_until(
      app, [&] { return background; }, kPatience));
  f.runner->frame(app);
  const auto nodes = f.runner->accessibility(ui::root_viewport_id());
  const auto check = std::find_if(nodes.begin(), nodes.end(), [](const ui::AccessNode& n) {
    return n.info.type == ui::WidgetType::Checkbox;
  });
  ASSERT_NE(check, nodes.end());
  EXPECT_EQ(check->info.selected, true);
}

// Key and text events of the root as a readable sequence.
std::vector<std::string> key_story(const std::vector<ui::Event>& events) {
  std::vector<std::string> s;
  for (const auto& e : events) {
    if (const auto* k = std::get_if<ui::event::KeyEvent>(&e)) {
      std::string line = std::string(k->pressed ? "+" : "-") + std::string(ui::key_name(k->key));
      if (k->physical_key && *k->physical_key != k->key) {
        line += "@" + std::string(ui::key_name(*k->physical_key));
      }
      s.push_back(line);
    } else if (const auto* t = std::get_if<ui::event::Text>(&e)) {
      s.push_back("text " + t->text);
    } else if (const auto* p = std::get_if<ui::event::Paste>(&e)) {
      s.push_back("paste " + p->text);
    } else if (std::holds_alternative<ui::event::Copy>(e)) {
      s.push_back("copy");
    } else if (const auto* fo = std::get_if<ui::event::WindowFocused>(&e)) {
      s.push_back(fo->focused ? "focus" : "blur");
    }
  }
  return s;
}

void activate(Fixture& f, const Runner::AppUi& app, ui::ViewportId id) {
  f.run_pumping(app, "xdotool",
                {"windowactivate", "--sync", std::to_string(f.runner->x11_window(id))});
  f.pump_until(
      app, [] { return false; }, 0.3);
}

// SDL wakes its waiting loop with an event sent to one of its windows over a
// second connection; a window destroyed on the first connection just before
// makes the server answer BadWindow, which Xlib's own handler would end the
// program for (status 1, seen as a program closed into the tray or quit
// from its window ending with a failure now and then). Such an answer is
// dropped; other errors still reach the handler installed before.
TEST(Desktop, AnEventSentToAWindowAlreadyDestroyedDoesNotEndTheProgram) {
  Fixture f;
  START_OR_SKIP(f);
  ASSERT_TRUE(send_to_a_destroyed_window(f.desktop->display()));
  // Still here, and the loop still runs.
  Runner::AppUi app = [](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("hala burada"); });
  };
  f.pump_until(
      app, [] { return false; }, 0.2);
  EXPECT_FALSE(f.runner->closed());
  // And once SDL has ended (it puts back the handler it found at its start).
  f.runner.reset();
  ASSERT_TRUE(send_to_a_destroyed_window(f.desktop->display()));
}

TEST(Desktop, AClosedMainWindowEndsTheLoopUnlessTheFrameCancelsTheClose) {
  Fixture f;
  START_OR_SKIP(f);
  bool keep_open = true;
  int close_requests_seen = 0;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("kapat"); });
    if (c.input().viewport.close_requests > 0) {
      ++close_requests_seen;
      if (keep_open) {
        c.send_viewport_cmd(ui::vc::CancelClose{});
        c.send_viewport_cmd(ui::vc::Visible{false});
      }
    }
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  activate(f, app, ui::root_viewport_id());
  // The window manager's close (Alt+F4 in openbox) asks; the frame keeps the
  // program running and hides the window instead.
  f.run_pumping(app, "xdotool", {"key", "alt+F4"});
  EXPECT_TRUE(f.pump_until(
      app, [&] { return close_requests_seen == 1; }, 5));
  f.pump_until(
      app, [] { return false; }, 0.3);
  EXPECT_FALSE(f.runner->closed());
  const auto state = f.xprop(f.runner->x11_window(ui::root_viewport_id()), "WM_STATE");
  EXPECT_EQ(state.out.find("Normal"), std::string::npos) << state.out;
  // A close command from the frame itself, not cancelled, ends the loop.
  keep_open = false;
  f.ctx->send_viewport_cmd_to(ui::root_viewport_id(), ui::vc::Close{});
  f.runner->frame(app);
  EXPECT_TRUE(f.pump_until(
      app, [&] { return f.runner->closed(); }, 5));
}

TEST(Desktop, XTestKeysUnderTheUsAndGermanLayouts) {
  Fixture f;
  START_OR_SKIP(f);
  Runner::AppUi app = [](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("klavye"); });
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  activate(f, app, ui::root_viewport_id());
  struct Case {
    std::string layout;
    std::vector<std::string> keys;
    std::vector<std::string> story;
  };
  const std::vector<Case> cases = {
      {"us", {"a"}, {"+A", "text a", "-A"}},
      {"us", {"shift+a"}, {"+ShiftLeft", "+A", "text A", "-ShiftLeft", "-A"}},
      {"us", {"Return"}, {"+Enter", "-Enter"}},
      {"us", {"ctrl+q"}, {"+ControlLeft", "+Q", "-ControlLeft", "-Q"}},
      {"de", {"z"}, {"+Z@Y", "text z", "-Z@Y"}},
      {"de", {"y"}, {"+Y@Z", "text y", "-Y@Z"}},
  };
  // The keys follow the change at once: the server has the new layout when
  // setxkbmap returns, and its notice reaches the loop before the keys.
  for (const auto& c : cases) {
    ASSERT_TRUE(f.desktop->xvfb().set_layout(c.layout));
    f.root_events.clear();
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    f.run_pumping(app, "xdotool", args);
    f.pump_until(
        app, [&] { return key_story(f.root_events).size() >= c.story.size(); }, kPatience);
    EXPECT_EQ(key_story(f.root_events), c.story) << c.layout << " " << c.keys[0];
  }
  // AltGr+Q on the German layout types "@" (xdotool releases the keys of a
  // chord in the order it pressed them).
  f.root_events.clear();
  f.run_pumping(app, "xdotool", {"key", "--delay", "30", "at"});
  const auto typed_at = [&] {
    const auto story = key_story(f.root_events);
    return std::find(story.begin(), story.end(), "text @") != story.end();
  };
  f.pump_until(app, typed_at, kPatience);
  const auto story = key_story(f.root_events);
  EXPECT_NE(std::find(story.begin(), story.end(), "text @"), story.end())
      << ::testing::PrintToString(story);
}

// A loop that reads late (a long frame, a busy machine) finds a whole chord
// in its queue, its modifier already released: each key and click still
// counts with the modifiers held at its own time, so Ctrl+V pastes instead
// of typing "v" and a Ctrl+click is one.
TEST(Desktop, KeysAndClicksReadLateKeepTheModifiersHeldWithThem) {
  Fixture f;
  START_OR_SKIP(f);
  Runner::AppUi app = [](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("geç okunan"); });
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  activate(f, app, ui::root_viewport_id());
  ASSERT_TRUE(f.desktop->xvfb().set_layout("us"));
  ASSERT_EQ(f.desktop->run("xclip", {"-selection", "clipboard", "-i"}, "geç").exit_code, 0);
  const std::string win = std::to_string(f.runner->x11_window(ui::root_viewport_id()));
  struct Case {
    std::vector<std::string> xdotool;
    std::vector<std::string> story;
    bool ctrl_click = false;
  };
  const std::vector<Case> cases = {
      {{"key", "ctrl+q"}, {"+ControlLeft", "+Q", "-ControlLeft", "-Q"}},
      {{"key", "ctrl+v"}, {"+ControlLeft", "paste geç", "+V", "-ControlLeft", "-V"}},
      {{"key", "shift+a"}, {"+ShiftLeft", "+A", "text A", "-ShiftLeft", "-A"}},
      {{"keydown", "ctrl", "mousemove", "--window", win, "100", "100", "click", "1", "keyup",
        "ctrl"},
       {"+ControlLeft", "-ControlLeft"},
       true},
  };
  for (const auto& c : cases) {
    f.root_events.clear();
    // The loop does not read while xdotool runs: all of it waits in the queue.
    ASSERT_EQ(f.desktop->run("xdotool", c.xdotool).exit_code, 0);
    const auto clicked = [&] {
      return std::any_of(f.root_events.begin(), f.root_events.end(), [](const ui::Event& e) {
        const auto* b = std::get_if<ui::event::PointerButtonEvent>(&e);
        return b != nullptr && !b->pressed;
      });
    };
    f.pump_until(
        app,
        [&] {
          return key_story(f.root_events).size() >= c.story.size() && (!c.ctrl_click || clicked());
        },
        kPatience);
    EXPECT_EQ(key_story(f.root_events), c.story) << c.xdotool[1];
    if (c.ctrl_click) {
      std::vector<bool> ctrl;
      for (const auto& e : f.root_events) {
        if (const auto* b = std::get_if<ui::event::PointerButtonEvent>(&e)) {
          ctrl.push_back(b->modifiers.ctrl);
        }
      }
      EXPECT_EQ(ctrl, (std::vector<bool>{true, true}));
    }
  }
}

TEST(Desktop, AWindowWithTextInputOffGetsRawKeysWithoutText) {
  Fixture f;
  f.text_input = false;
  START_OR_SKIP(f);
  Runner::AppUi app = [](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("uzak ekran"); });
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  activate(f, app, ui::root_viewport_id());
  ASSERT_TRUE(f.desktop->xvfb().set_layout("us"));
  f.root_events.clear();
  f.run_pumping(app, "xdotool", {"key", "--delay", "30", "a", "shift+b"});
  const std::vector<std::string> want = {"+A", "-A", "+ShiftLeft", "+B", "-ShiftLeft", "-B"};
  f.pump_until(
      app, [&] { return key_story(f.root_events).size() >= want.size(); }, kPatience);
  // Nothing more comes (no text).
  f.pump_until(
      app, [] { return false; }, 0.3);
  EXPECT_EQ(key_story(f.root_events), want);
}

TEST(Desktop, FocusLossReleasesHeldKeys) {
  Fixture f;
  START_OR_SKIP(f);
  bool second = true;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("odak"); });
    if (second) {
      c.show_viewport_immediate(
          kChat, ui::ViewportBuilder().with_title("ikinci").with_inner_size({200, 200}),
          [](ui::Context& cc, ui::ViewportClass) {
            ui::CentralPanel().show(cc, [](ui::Ui& u) { u.label("x"); });
          });
    }
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  activate(f, app, ui::root_viewport_id());
  f.root_events.clear();
  f.run_pumping(app, "xdotool", {"keydown", "a"});
  f.pump_until(
      app, [&] { return !f.root_events.empty(); }, kPatience);
  activate(f, app, kChat);
  f.run_pumping(app, "xdotool", {"keyup", "a"});
  const auto has = [&](const std::string& what) {
    const auto story = key_story(f.root_events);
    return std::find(story.begin(), story.end(), what) != story.end();
  };
  f.pump_until(
      app, [&] { return has("-A") && has("blur"); }, kPatience);
  const auto story = key_story(f.root_events);
  ASSERT_GE(story.size(), 3u) << ::testing::PrintToString(story);
  EXPECT_EQ(story[0], "+A");
  const auto release = std::find(story.begin(), story.end(), "-A");
  const auto blur = std::find(story.begin(), story.end(), "blur");
  EXPECT_NE(release, story.end()) << ::testing::PrintToString(story);
  EXPECT_NE(blur, story.end()) << ::testing::PrintToString(story);
}

TEST(Desktop, TextRoundTripsThroughTheClipboardAndAnImageOnlyClipboardGivesNone) {
  Fixture f;
  START_OR_SKIP(f);
  std::string to_copy;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("pano"); });
    if (!to_copy.empty()) {
      c.copy_text(to_copy);
      to_copy.clear();
    }
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  activate(f, app, ui::root_viewport_id());
  // Out: the frame copies, another program reads.
  to_copy = "Kopyalanan metin · ÇŞĞ";
  f.runner->frame(app);
  auto out = f.run_pumping(app, "xclip", {"-selection", "clipboard", "-o"});
  EXPECT_EQ(out.out, "Kopyalanan metin · ÇŞĞ");
  // In: another program owns the clipboard, Ctrl+V pastes its text.
  f.run_pumping(app, "xclip", {"-selection", "clipboard", "-i"}, "dış\r\nmetin");
  f.root_events.clear();
  f.run_pumping(app, "xdotool", {"key", "ctrl+v"});
  f.pump_until(
      app, [&] { return key_story(f.root_events).size() >= 4; }, kPatience);
  auto story = key_story(f.root_events);
  EXPECT_NE(std::find(story.begin(), story.end(), "paste dış\nmetin"), story.end())
      << ::testing::PrintToString(story);
  // An image alone: no paste.
  testing::TempDir dir;
  const auto png = dir.path() / "p.png";
  {
    static const unsigned char k1x1[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
        0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream o(png, std::ios::binary);
    o.write(reinterpret_cast<const char*>(k1x1), sizeof k1x1);
  }
  f.run_pumping(app, "xclip", {"-selection", "clipboard", "-t", "image/png", "-i", png.string()});
  f.root_events.clear();
  f.run_pumping(app, "xdotool", {"key", "ctrl+v"});
  f.pump_until(
      app, [&] { return key_story(f.root_events).size() >= 4; }, kPatience);
  story = key_story(f.root_events);
  for (const auto& s : story) {
    EXPECT_NE(s.rfind("paste", 0), 0u) << s;
  }
  EXPECT_NE(std::find(story.begin(), story.end(), "+V"), story.end())
      << ::testing::PrintToString(story);
}

// A program too busy to answer at once holds the clipboard: Ctrl+V waits for
// its answer (up to 2 s) and pastes its text, and the clipboard stays its.
// (SDL's own reading gave up after one second: no paste.)
TEST(Desktop, APasteFromABusyOwnerWaitsForItsAnswerAndLeavesItsText) {
  Fixture f;
  START_OR_SKIP(f);
  Runner::AppUi app = [](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("meşgul pano"); });
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  activate(f, app, ui::root_viewport_id());
  const auto owner = test::SlowClipboardOwner::start(f.desktop->display(), "meşgul",
                                                     std::chrono::milliseconds(1400));
  ASSERT_NE(owner, nullptr);
  f.root_events.clear();
  f.run_pumping(app, "xdotool", {"key", "ctrl+v"});
  f.pump_until(
      app, [&] { return key_story(f.root_events).size() >= 4; }, kPatience);
  const auto story = key_story(f.root_events);
  EXPECT_NE(std::find(story.begin(), story.end(), "paste meşgul"), story.end())
      << ::testing::PrintToString(story);
  EXPECT_TRUE(owner->owns());
  EXPECT_GE(owner->answered(), 1);
}

TEST(Desktop, PointerShapeChangesAreSeenByXFixes) {
  Fixture f;
  START_OR_SKIP(f);
  std::string text;
  ui::Rect field;
  bool hide = false;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [&](ui::Ui& u) {
      u.add_space(100);
      field = u.add(ui::TextEdit::singleline(text).desired_width(300)).rect;
    });
    if (hide) {
      c.set_cursor_icon(ui::CursorIcon::None);
    }
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  const std::string win = std::to_string(f.runner->x11_window(ui::root_viewport_id()));
  auto move_to = [&](ui::Pos2 p) {
    f.run_pumping(app, "xdotool",
                  {"mousemove", "--window", win, std::to_string(static_cast<int>(p.x)),
                   std::to_string(static_cast<int>(p.y))});
    f.pump_until(
        app, [] { return false; }, 0.3);
  };
  // The X server shows the new shape once the loop has applied it.
  auto settle = [&](const std::function<bool(const std::vector<unsigned long>&)>& ok) {
    std::vector<unsigned long> px = test::cursor_pixels();
    const auto end_at = Clock::now() + std::chrono::duration<double>(kPatience);
    while (!ok(px) && Clock::now() < end_at) {
      f.pump_until(
          app, [] { return false; }, 0.05);
      px = test::cursor_pixels();
    }
    return px;
  };
  move_to({500, 20});
  f.pump_until(
      app, [] { return false; }, 0.3);
  const auto arrow = test::cursor_pixels();
  ASSERT_FALSE(arrow.empty());
  move_to(field.center());
  EXPECT_NE(settle([&](const auto& px) { return px != arrow; }), arrow);
  move_to({500, 20});
  EXPECT_EQ(settle([&](const auto& px) { return px == arrow; }), arrow);
  // The icon none hides the pointer (a frame must run: nothing else asks for one).
  hide = true;
  f.runner->frame(app);
  EXPECT_NE(settle([&](const auto& px) { return px != arrow; }), arrow);
}

// Files dragged over a window by another program (XDND, the drag source
// xdnd_drop.py) hover in the window's input while the drag is over it: their
// paths once the source gave its list, one file without a name while it
// gives none; leaving the window or dropping ends the hover, and a drop
// gives the files as dropped.
TEST(Desktop, FilesDraggedOverAWindowHoverUntilTheDragLeavesOrDrops) {
  const char* script = std::getenv("OSTREL_XDND_DROP");
  if (script == nullptr) {
    GTEST_SKIP() << "OSTREL_XDND_DROP names no drag source";
  }
  Fixture f;
  START_OR_SKIP(f);
  std::vector<std::vector<std::string>> hovered;  // the root's hover as it changed
  std::vector<std::string> dropped;
  f.runner->set_input_observer([&](ui::ViewportId id, const ui::RawInput& in) {
    if (id != ui::root_viewport_id()) {
      return;
    }
    std::vector<std::string> now;
    for (const auto& h : in.hovered_files) {
      now.push_back(h.path);
    }
    // Each change, from the first hover on.
    if (hovered.empty() ? !now.empty() : hovered.back() != now) {
      hovered.push_back(now);
    }
    for (const auto& d : in.dropped_files) {
      dropped.push_back(d.path);
    }
  });
  Runner::AppUi app = [](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("bırakın"); });
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  const std::string a = "/tmp/ostrel hover/a.txt";
  const std::string b = "/tmp/ostrel hover/çizim.png";
  const std::string title = "ostrel - Uzaktan Kontrol";
  {
    hovered.clear();
    const auto r =
        f.run_pumping(app, "/usr/bin/python3", {script, "--hover", "1.0", "--leave", title, a, b});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The leave may still be on its way when the source has ended.
    f.pump_until(
        app, [&] { return !hovered.empty() && hovered.back().empty(); }, kPatience);
    f.pump_until(
        app, [] { return false; }, 0.3);
    // One file without a name may show first, until the list came.
    std::erase(hovered, std::vector<std::string>{""});
    const std::vector<std::vector<std::string>> want{{a, b}, {}};
    EXPECT_EQ(hovered, want) << ::testing::PrintToString(hovered);
    EXPECT_TRUE(dropped.empty());
  }
  {
    // A source that gives its list only at the drop.
    hovered.clear();
    const auto r =
        f.run_pumping(app, "/usr/bin/python3", {script, "--hover", "1.0", "--no-list", title, a});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    f.pump_until(
        app, [&] { return !dropped.empty(); }, kPatience);
    const std::vector<std::vector<std::string>> want{{""}, {}};
    EXPECT_EQ(hovered, want) << ::testing::PrintToString(hovered);
    EXPECT_EQ(dropped, std::vector<std::string>{a});
  }
}

// A drag source that ends over the window without leaving it (it crashed or
// was killed): its window goes with its connection, and the hover ends with
// it; the next drag hovers as before.
TEST(Desktop, AHoverEndsWhenItsSourceEndsWithoutLeaving) {
  const char* script = std::getenv("OSTREL_XDND_DROP");
  if (script == nullptr) {
    GTEST_SKIP() << "OSTREL_XDND_DROP names no drag source";
  }
  Fixture f;
  START_OR_SKIP(f);
  std::size_t hovering = 0;
  std::size_t hovers = 0;  // times a hover began
  f.runner->set_input_observer([&](ui::ViewportId id, const ui::RawInput& in) {
    if (id != ui::root_viewport_id()) {
      return;
    }
    hovers += hovering == 0 && !in.hovered_files.empty() ? 1 : 0;
    hovering = in.hovered_files.size();
  });
  Runner::AppUi app = [](ui::Context& c) {
    ui::CentralPanel().show(c, [](ui::Ui& u) { u.label("bırakın"); });
  };
  f.pump_until(
      app, [] { return false; }, 0.5);
  const std::string title = "ostrel - Uzaktan Kontrol";
  for (const char* how : {"--vanish", "--leave"}) {
    const auto r = f.run_pumping(app, "/usr/bin/python3",
                                 {script, "--hover", "0.5", how, title, "/tmp/a.txt"});
    ASSERT_EQ(r.exit_code, 0) << how << ": " << r.out;
    EXPECT_TRUE(f.pump_until(
        app, [&] { return hovering == 0; }, kPatience))
        << how;
  }
  EXPECT_EQ(hovers, 2u);
}

}  // namespace
}  // namespace ostrel::window_glue
