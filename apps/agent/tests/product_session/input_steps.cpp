// Steps 3 and 4: input from the supporter's window reaches an X client on
// the host's display; the clipboard crosses both ways.
#include <thread>

#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

const testing::Rgb kProbeColour{0xC0, 0x30, 0xC0};

// Step 3: text typed and a click in the supporter's window reach an X
// client on the host's display; the wheel scrolls it.
void input(SessionRun& run) {
  test::DesktopSide& supporter = run.supporter();
  const auto& remote = *run.remote;
  run.probe = test::InputProbe::open(run.host().display(), 1250, 760, 300, 180, 0xC030C0);
  ASSERT_TRUE(run.probe) << "step 3: the host's input window";
  testing::ColourSpread probe_at;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto image = supporter.gui->capture(remote.x11_window);
        probe_at =
            image ? testing::colour_spread(*image, kProbeColour, 40) : testing::ColourSpread{};
        return probe_at.share > 0.005;
      },
      60s, 300ms))
      << "step 3: the host's input window in the supporter's picture";
  run.probe_x = static_cast<int>(probe_at.x);
  run.probe_y = static_cast<int>(probe_at.y);
  supporter.gui->activate(remote.x11_window);
  bool clicked = false;
  for (int i = 0; i < 3 && !clicked; ++i) {
    supporter.gui->click_at(remote.x11_window, run.probe_x, run.probe_y);
    clicked = testing::eventually([&] { return run.probe->clicks() > 0; }, 20s, 50ms);
  }
  EXPECT_TRUE(clicked) << "step 3: the click reaches the host's window\n" << supporter.describe();
  const std::string typed = "merhaba 42";
  supporter.gui->type_text(typed, 120ms);
  EXPECT_TRUE(testing::eventually([&] { return run.probe->text() == typed; }, 30s, 50ms))
      << "step 3: the typed text reaches the host's window: \"" << run.probe->text() << "\"";
  supporter.gui->move_to(remote.x11_window, run.probe_x, run.probe_y);
  for (int i = 0; i < 3; ++i) {
    supporter.gui->scroll(1);
    std::this_thread::sleep_for(300ms);
  }
  // Three notches turned; at least one wheel step arrives (their count is not checked).
  EXPECT_TRUE(testing::eventually([&] { return run.probe->wheel_down() >= 1; }, 30s, 50ms))
      << "step 3: the wheel reaches the host's window";
  run.log.done(3, "a click, typed text and the wheel reached a window on the host's display");
}

void set_clipboard(test::DesktopSide& side, const std::string& text) {
  side.shell("sh -c 'printf %s \"$0\" | xclip -selection clipboard -i >/dev/null 2>&1' '" + text +
             "'");
}

std::string clipboard(test::DesktopSide& side) {
  return side.shell("xclip -selection clipboard -o 2>/dev/null");
}

// Step 4: the clipboard both ways (xclip on each display).
void clipboard_both_ways(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto& remote = *run.remote;
  // The supporter's text goes over with the paste chord in the window.
  const std::string to_host = "destekten panoya 1";
  set_clipboard(supporter, to_host);
  supporter.gui->activate(remote.x11_window);
  supporter.gui->move_to(remote.x11_window, run.probe_x, run.probe_y);
  supporter.gui->key("v", {"ctrl"});
  EXPECT_TRUE(testing::eventually([&] { return clipboard(host) == to_host; }, 30s, 200ms))
      << "step 4: the supporter's clipboard on the host: \"" << clipboard(host) << "\"";
  // The host's text comes back while the supporter works in the window.
  const std::string to_supporter = "ana bilgisayardan 2";
  set_clipboard(host, to_supporter);
  bool back = false;
  for (int i = 0; i < 6 && !back; ++i) {
    supporter.gui->move_to(remote.x11_window, run.probe_x + 2 * (i % 2), run.probe_y);
    back = testing::eventually([&] { return clipboard(supporter) == to_supporter; }, 5s, 200ms);
  }
  EXPECT_TRUE(back) << "step 4: the host's clipboard on the supporter's side: \""
                    << clipboard(supporter) << "\"";
  run.log.done(4, "the clipboard crossed both ways");
}

}  // namespace

StepGroup input_steps() {
  StepGroup g;
  g.steps = {3, 4};
  g.run = [](SessionRun& run, int step) {
    if (step == 3) {
      input(run);
    } else {
      clipboard_both_ways(run);
    }
  };
  return g;
}

}  // namespace ostrel::agent::session
