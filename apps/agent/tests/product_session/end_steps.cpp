// Step 13: the host pauses control in its session banner and the
// supporter's clicks and keys no longer reach the host's display; then the
// host ends the session and both windows close.
#include <thread>

#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

// The banner's switch of the keyboard and the mouse.
const std::string kControl = "Klavye ve Fare";
const testing::Rgb kProbeColour{0xD0, 0x60, 0x10};

// An input window of this step's own on the host's display (mapped now, it
// stands above what the steps before left there; step 3's may be covered),
// and where it shows in the remote-screen window.
bool open_probe(SessionRun& run) {
  run.probe = test::InputProbe::open(run.host().display(), 1250, 760, 300, 180, 0xD06010);
  if (!run.probe) {
    return false;
  }
  testing::ColourSpread at;
  const bool seen = testing::eventually(
      [&] {
        const auto image = run.supporter().gui->capture(run.remote->x11_window);
        at = image ? testing::colour_spread(*image, kProbeColour, 40) : testing::ColourSpread{};
        return at.share > 0.005;
      },
      60s, 300ms);
  run.probe_x = static_cast<int>(at.x);
  run.probe_y = static_cast<int>(at.y);
  return seen;
}

// The supporter's other windows the steps before left open (transfer,
// chat, tools) are put away so that none covers the remote screen.
void put_other_windows_away(SessionRun& run) {
  test::DesktopSide& supporter = run.supporter();
  for (const auto& w : supporter.gui->read().windows) {
    if (w.title != kMainTitle && w.title != run.remote->title) {
      supporter.gui->minimize(w.x11_window);
    }
  }
}

// The banner's control switch is on or off.
bool control_switch_is(test::DesktopSide& host, bool on) {
  return host.gui
      ->find_if(kMainTitle,
                [&](const testing::GuiControl& c) {
                  return c.kind == "checkbox" && c.label == kControl && c.selected == on;
                })
      .has_value();
}

// While the session runs, the host switches the keyboard and the mouse off
// in its banner: the supporter's window says so, and its clicks and typed
// text no longer reach the host's input window.
void pause_control(SessionRun& run, const testing::GuiWindow& host_main) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto& remote = *run.remote;
  put_other_windows_away(run);
  ASSERT_TRUE(open_probe(run)) << "step 13: the host's input window in the supporter's picture\n"
                               << supporter.describe();
  // Input arrives before the pause (the probe is alive).
  supporter.gui->activate(remote.x11_window);
  const int clicks_before = run.probe->clicks();
  bool clicked = false;
  for (int i = 0; i < 3 && !clicked; ++i) {
    supporter.gui->click_at(remote.x11_window, run.probe_x, run.probe_y);
    clicked = testing::eventually([&] { return run.probe->clicks() > clicks_before; }, 20s, 50ms);
  }
  ASSERT_TRUE(clicked) << "step 13: a click reaches the host before the pause\n"
                       << supporter.describe();

  host.gui->activate(host_main.x11_window);
  for (int i = 0; i < 3 && !control_switch_is(host, false); ++i) {
    const auto sw = host.gui->wait_for_if(
        kMainTitle,
        [](const testing::GuiControl& c) {
          return c.kind == "checkbox" && c.label == kControl && c.selected == true && c.enabled;
        },
        30s);
    ASSERT_TRUE(sw) << "step 13: the banner's \"" << kControl << "\" switch, on\n"
                    << host.describe();
    host.gui->click(*sw);
    testing::eventually([&] { return control_switch_is(host, false); }, 5s, 100ms);
  }
  ASSERT_TRUE(control_switch_is(host, false))
      << "step 13: \"" << kControl << "\" switched off in the banner\n"
      << host.describe();
  // The host's person goes back to work; the main window is put away again.
  host.gui->minimize(host_main.x11_window);
  EXPECT_TRUE(supporter.gui->wait_for(remote.title, "label", "Fare ve klavye kapalı", 60s))
      << "step 13: the supporter's window says the keyboard and the mouse are off\n"
      << supporter.describe();

  // The supporter clicks and types at the host's input window: nothing
  // arrives (a click would also have given the window the keyboard).
  const int clicks = run.probe->clicks();
  const std::string text = run.probe->text();
  supporter.gui->activate(remote.x11_window);
  for (int i = 0; i < 3; ++i) {
    supporter.gui->click_at(remote.x11_window, run.probe_x + 2 * i, run.probe_y);
    std::this_thread::sleep_for(300ms);
  }
  supporter.gui->type_text("durdu", 120ms);
  // Long enough for input that was still on its way to have landed.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(run.probe->clicks(), clicks) << "step 13: clicks reached the host after the pause";
  EXPECT_EQ(run.probe->text(), text) << "step 13: typed text reached the host after the pause";
  run.log.done(13,
               "the host switched the keyboard and the mouse off in its banner; the "
               "supporter's clicks and typing no longer reached the host");
}

void end_session(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  if (run.remote) {
    pause_control(run, *host_main);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
  // The main window back from the taskbar, its banner's button.
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", kEndSession, 30s))
      << "step 13: \"Oturumu bitir\"\n"
      << host.describe();
  if (run.remote) {
    EXPECT_TRUE(supporter.gui->wait_window_gone(run.remote->title, 60s))
        << "step 13: the supporter's remote-screen window closes\n"
        << supporter.describe();
  }
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", kEndSession); }, 60s, 100ms))
      << "step 13: the host's session banner closes\n"
      << host.describe();
  run.remote.reset();
  run.log.done(13, "the host ended the session; the remote-screen window and the banner closed");
}

}  // namespace

StepGroup end_steps() {
  StepGroup g;
  g.steps = {13};
  g.run = [](SessionRun& run, int) { end_session(run); };
  return g;
}

}  // namespace ostrel::agent::session
