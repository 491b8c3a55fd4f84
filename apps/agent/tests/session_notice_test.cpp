// The recording notice in the real desktop programs: two programs on their
// own private desktops (Xvfb, openbox, a session bus each) meet through the
// local support service; the supporter records the session from the
// remote-screen window's actions menu. On the host the notice is in the
// main window's session card while that shows; minimised, unmapped (as the
// tray hides it), covered by another of the program's windows (the
// session's chat window) or by another program's window (within a second),
// it is in the always-on-top window "Oturum Bildirimi · ostrel"
// (_NET_WM_STATE_ABOVE, read with xprop), its frame inside the screen's work
// area, and the supporter's recording goes on throughout; the window is laid
// out soundly (the host's program runs with the layout check on).
// Screenshots of the host's screen land in gui-session-notice/. With the main window
// minimised and the notice window iconified too, nothing shows the notice:
// the host stops confirming it and the supporter's recording stops and is
// saved.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "product_session/session_run.hpp"
#include "product_session/window_steps.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using namespace session;

const std::string kNoticeTitle = "Oturum Bildirimi · ostrel";
const std::string kLocalOnly =
    "Bu izni yalnızca bu bilgisayarın başındaki kişi açabilir; uzaktan açılamaz. Bilgisayarın "
    "kendi faresini kullanın.";
const std::string kClipboardRow = "Pano (Kopyala-Yapıştır)";
const std::string kRecorded = "Bu oturum destek veren kişi tarafından kaydediliyor.";
const std::vector<std::string> kRecordEntries = {"Kayıt", "Kayıt bekleniyor", "Kaydı durdur"};

std::string hex(unsigned long w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", w);
  return buf;
}

class SessionNoticeTest : public ::testing::Test {
 protected:
  test::DesktopPair pair;
  std::unique_ptr<SessionRun> run;

  test::DesktopSide& host() { return pair.host(); }
  test::DesktopSide& supporter() { return pair.supporter(); }
  std::string both() { return host().describe() + "\n" + supporter().describe(); }

  // The notice window on the host's screen, above the other windows, with
  // the notice in it.
  ::testing::AssertionResult notice_window_shows() {
    const auto w = host().gui->wait_window(kNoticeTitle, 30s);
    if (!w) {
      return ::testing::AssertionFailure() << "no notice window";
    }
    std::string state;
    testing::eventually(
        [&] {
          state = host().desktop->run("xprop", {"-id", hex(w->x11_window), "_NET_WM_STATE"}).out;
          return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
        },
        20s, 200ms);
    if (state.find("_NET_WM_STATE_ABOVE") == std::string::npos) {
      return ::testing::AssertionFailure() << "the notice window is not above: " << state;
    }
    if (!host().gui->wait_for(kNoticeTitle, "label", kRecorded, 20s)) {
      return ::testing::AssertionFailure() << "the notice window lacks the notice";
    }
    // Laid out soundly (the program runs with the layout check on): its
    // last frame, once it has its content's height, reports nothing.
    std::vector<std::string> reports;
    testing::eventually(
        [&] {
          const auto now = host().gui->window(kNoticeTitle);
          reports = now ? now->layout : std::vector<std::string>{"gone"};
          return reports.empty();
        },
        5s, 200ms);
    if (!reports.empty()) {
      return ::testing::AssertionFailure() << "the notice window's layout: " << reports.front();
    }
    return ::testing::AssertionSuccess();
  }
  // The notice window's frame lies inside the screen's work area (the
  // window manager's _NET_WORKAREA), its bottom edge on the screen.
  ::testing::AssertionResult notice_window_inside_work_area() {
    const auto w = host().gui->window(kNoticeTitle);
    if (!w) {
      return ::testing::AssertionFailure() << "no notice window";
    }
    auto numbers = [](const std::string& text) {
      std::vector<long> out;
      std::string digits;
      for (char c : text + " ") {
        if (c >= '0' && c <= '9') {
          digits += c;
        } else if (!digits.empty()) {
          out.push_back(std::stol(digits));
          digits.clear();
        }
      }
      return out;
    };
    std::string seen;
    const bool inside = testing::eventually(
        [&] {
          const auto area =
              numbers(host().desktop->run("xprop", {"-root", "_NET_WORKAREA"}).out.substr(13));
          const auto geometry = numbers(
              host().desktop->run("xdotool", {"getwindowgeometry", hex(w->x11_window)}).out);
          const std::string extents_text =
              host().desktop->run("xprop", {"-id", hex(w->x11_window), "_NET_FRAME_EXTENTS"}).out;
          const auto eq = extents_text.find('=');
          const auto extents =
              eq == std::string::npos ? std::vector<long>{} : numbers(extents_text.substr(eq));
          // "Window N", "Position: X,Y (screen: S)", "Geometry: WxH".
          if (area.size() < 4 || geometry.size() < 6 || extents.size() < 4) {
            seen = "unreadable: " + extents_text;
            return false;
          }
          const long x = geometry[1] - extents[0];
          const long y = geometry[2] - extents[2];
          const long right = geometry[1] + geometry[4] + extents[1];
          const long bottom = geometry[2] + geometry[5] + extents[3];
          seen = "frame " + std::to_string(x) + "," + std::to_string(y) + " to " +
                 std::to_string(right) + "," + std::to_string(bottom) + " in work area " +
                 std::to_string(area[0]) + "," + std::to_string(area[1]) + " " +
                 std::to_string(area[2]) + "x" + std::to_string(area[3]);
          return x >= area[0] && y >= area[1] && right <= area[0] + area[2] &&
                 bottom <= area[1] + area[3];
        },
        10s, 200ms);
    if (!inside) {
      return ::testing::AssertionFailure() << "the notice window is not inside: " << seen;
    }
    return ::testing::AssertionSuccess();
  }
  // The host's whole screen into gui-session-notice/<name>.png of the build
  // tree (to look at), through ffmpeg's X11 grabber.
  void screenshot(const std::string& name) {
    const char* bin = std::getenv("OSTREL_BINARY_DIR");
    const auto dir = std::filesystem::path(bin ? bin : ".") / "gui-session-notice";
    std::filesystem::create_directories(dir);
    host().desktop->run(
        "ffmpeg", {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080", "-i",
                   host().desktop->display(), "-frames:v", "1", (dir / (name + ".png")).string()});
  }
  // The supporter's recording still runs a few seconds on.
  ::testing::AssertionResult still_recording() {
    std::this_thread::sleep_for(3s);
    if (!menu_shows(*run, "Kaydı durdur", kRecordEntries, 10s)) {
      return ::testing::AssertionFailure() << "the supporter's recording stopped";
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(SessionNoticeTest, TheRecordingNoticeStaysOnTheHostsScreenUntilNothingCanShowIt) {
  test::DesktopPair::Options options;
  options.before_program = [](test::DesktopSide& side, std::vector<std::string>& env) {
    if (side.name == "host") {
      env.emplace_back("OSTREL_LAYOUT_CHECK=1");
    }
  };
  options.width = 1920;
  options.height = 1080;
  OSTREL_START_PAIR(pair.start(options));
  ASSERT_TRUE(pair.paint_host_pattern());
  run = std::make_unique<SessionRun>(pair);
  run->steps = {1, 2};
  connect(*run);
  if (HasFatalFailure()) {
    return;
  }
  const auto main = host().gui->wait_window(kMainTitle, 30s);
  ASSERT_TRUE(main);
  const std::string main_window = hex(main->x11_window);
  host().gui->activate(main->x11_window);

  // The supporter records; the host's card shows the notice, and the
  // recording starts once the host confirms it.
  ASSERT_TRUE(menu_switch(*run, {"Kayıt"}, {"Kayıt bekleniyor", "Kaydı durdur"})) << both();
  ASSERT_TRUE(host().gui->wait_for(kMainTitle, "label", kRecorded, 60s)) << both();
  ASSERT_TRUE(menu_shows(*run, "Kaydı durdur", kRecordEntries, 60s)) << both();
  EXPECT_FALSE(host().gui->window(kNoticeTitle)) << "the card shows it: no window";

  // Minimised: the notice window, inside the screen's work area; the
  // recording goes on.
  host().gui->minimize(main->x11_window);
  EXPECT_TRUE(notice_window_shows()) << both();
  EXPECT_TRUE(notice_window_inside_work_area()) << both();
  screenshot("main-window-minimised");
  EXPECT_TRUE(still_recording()) << both();
  // Shown again: the card, and no window.
  host().gui->activate(main->x11_window);
  EXPECT_TRUE(host().gui->wait_window_gone(kNoticeTitle, 30s)) << both();
  EXPECT_TRUE(still_recording()) << both();

  // Unmapped, as hiding it in the tray does.
  ASSERT_EQ(host().desktop->run("xdotool", {"windowunmap", main_window}).exit_code, 0);
  EXPECT_TRUE(notice_window_shows()) << both();
  EXPECT_TRUE(still_recording()) << both();
  ASSERT_EQ(host().desktop->run("xdotool", {"windowmap", main_window}).exit_code, 0);
  host().gui->activate(main->x11_window);
  EXPECT_TRUE(host().gui->wait_window_gone(kNoticeTitle, 30s)) << both();

  // Covered by the session's chat window, popped out of the chat page over
  // the main window's column.
  ASSERT_TRUE(open_tab(host(), "Sohbet")) << host().describe();
  ASSERT_TRUE(host().gui->click(kMainTitle, "button", "Ayrı pencerede aç", 30s))
      << host().describe();
  const auto chat = host().gui->wait_window_if(
      [](const std::string& title) { return title.rfind("Sohbet · ", 0) == 0; }, 30s);
  ASSERT_TRUE(chat) << host().describe();
  const std::string chat_window = hex(chat->x11_window);
  host().desktop->run("xdotool", {"windowsize", chat_window, "700", "900"});
  host().desktop->run("xdotool", {"windowmove", chat_window, "0", "0"});
  host().gui->activate(chat->x11_window);
  EXPECT_TRUE(notice_window_shows()) << both();
  EXPECT_TRUE(still_recording()) << both();
  host().gui->close_window(chat->x11_window);
  host().gui->activate(main->x11_window);
  EXPECT_TRUE(host().gui->wait_window_gone(kNoticeTitle, 30s)) << both();

  // Covered by another program's window (over the whole screen): within a
  // second the notice window is on the screen; the recording goes on.
  {
    const pid_t other = host().desktop->spawn(
        "xmessage", {"-geometry", "1920x1080+0+0", "-title", "another program", "covering"});
    ASSERT_GT(other, 0);
    const bool mapped = testing::eventually(
        [&] {
          return host()
                     .desktop
                     ->run("xdotool", {"search", "--onlyvisible", "--name", "another program"})
                     .exit_code == 0;
        },
        20s, 50ms);
    ASSERT_TRUE(mapped) << "the other program's window never showed";
    const auto covered_at = std::chrono::steady_clock::now();
    const auto w = host().gui->wait_window(kNoticeTitle, 20s);
    const auto after = std::chrono::steady_clock::now() - covered_at;
    ASSERT_TRUE(w) << "no notice window with another program's window over the main one\n"
                   << both();
    EXPECT_LE(after, 1s) << "the notice window came after "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(after).count()
                         << " ms";
    EXPECT_TRUE(notice_window_shows()) << both();
    EXPECT_TRUE(notice_window_inside_work_area()) << both();
    screenshot("another-programs-window-over-the-main-window");
    EXPECT_TRUE(still_recording()) << both();
    ::kill(other, SIGTERM);
    host().gui->activate(main->x11_window);
    EXPECT_TRUE(host().gui->wait_window_gone(kNoticeTitle, 30s)) << both();
  }

  // Nothing shows it: the main window minimised and the notice window
  // iconified as well. The host stops confirming; the recording stops.
  host().gui->minimize(main->x11_window);
  const auto notice = host().gui->wait_window(kNoticeTitle, 30s);
  ASSERT_TRUE(notice) << both();
  host().gui->minimize(notice->x11_window);
  EXPECT_TRUE(menu_shows(*run, "Kayıt", kRecordEntries, 30s))
      << "the supporter's recording stops once the notice is off the host's screen\n"
      << both();
}

// What reaches the person at the host while a session runs reaches them
// there and then, and goes with the session. The supporter's "Dosya" rail
// entry says that a session with file rights runs. On the host, a click
// that comes within 3 s of the supporter's input (a wheel step; a pointer
// move alone is no input to the guard) on a switch that widens a right is
// refused, and the refusal shows in the session card; a file
// the supporter drops on the transfer window lands and the card says so.
// With the session over, the next request's card shows neither.
TEST_F(SessionNoticeTest, ANoticeOfTheSessionShowsOnTheHostWhileItRunsAndGoesWithIt) {
  test::DesktopPair::Options options;
  options.before_program = [](test::DesktopSide&, std::vector<std::string>& env) {
    env.emplace_back("OSTREL_LAYOUT_CHECK=1");
  };
  OSTREL_START_PAIR(pair.start(options));
  ASSERT_TRUE(pair.paint_host_pattern());
  run = std::make_unique<SessionRun>(pair);
  run->steps = {1, 2};
  connect(*run);
  if (HasFatalFailure()) {
    return;
  }
  const auto main = host().gui->wait_window(kMainTitle, 30s);
  ASSERT_TRUE(main);
  host().gui->activate(main->x11_window);

  // Both sides' rails: "Dosya" says that a session with file rights runs
  // (its hover text), before any file moved.
  for (test::DesktopSide* side : {&supporter(), &host()}) {
    SCOPED_TRACE(side->name);
    const auto window = side->gui->wait_window(kMainTitle, 30s);
    ASSERT_TRUE(window);
    side->gui->activate(window->x11_window);
    const auto tab = side->gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
      return c.kind == "button" && c.label == "Dosya" && c.selected.has_value();
    });
    ASSERT_TRUE(tab) << side->describe();
    std::optional<testing::GuiControl> hover;
    for (int i = 0; i < 3 && !hover; ++i) {
      side->gui->move_to(window->x11_window, static_cast<int>(tab->center_x()) + i,
                         static_cast<int>(tab->center_y()));
      hover = side->gui->wait_for_if(
          kMainTitle,
          [](const testing::GuiControl& c) { return c.label.rfind("Dosya aktarımı", 0) == 0; }, 5s);
    }
    ASSERT_TRUE(hover) << "the rail entry's hover text\n" << side->describe();
    EXPECT_EQ(hover->label, "Dosya aktarımı") << side->describe();
    EXPECT_TRUE(tab->enabled) << side->describe();
    side->gui->move_to(window->x11_window, 10, 10);
  }
  host().gui->activate(main->x11_window);

  // The host's person pauses the clipboard (no remote input: taken).
  const auto on = [&](bool want) {
    return host().gui->find_if(kMainTitle, [&](const testing::GuiControl& c) {
      return c.kind == "checkbox" && c.label == kClipboardRow && c.selected == want;
    });
  };
  const auto clip = host().gui->wait_for(kMainTitle, "checkbox", kClipboardRow, 60s);
  ASSERT_TRUE(clip) << host().describe();
  ASSERT_TRUE(host().gui->click(*clip));
  ASSERT_TRUE(testing::eventually([&] { return on(false).has_value(); }, 10s, 100ms))
      << host().describe();
  // The supporter's pointer goes to an X client on the host's display in
  // the remote screen and turns the wheel there: remote input to the guard
  // (a pointer move alone is not), and it leaves the host's own windows as
  // they are. Once the wheel step reached that client, a click on the host
  // switches the clipboard on again: refused, and said so in the card while
  // the session runs.
  auto probe = test::InputProbe::open(host().display(), 1440, 10, 150, 200, 0x30C0C0);
  ASSERT_TRUE(probe) << "the host's input window";
  testing::ColourSpread probe_at;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto image = supporter().gui->capture(run->remote->x11_window);
        probe_at = image ? testing::colour_spread(*image, {0x30, 0xC0, 0xC0}, 40)
                         : testing::ColourSpread{};
        return probe_at.share > 0.005;
      },
      60s, 300ms))
      << "the host's input window in the supporter's picture\n"
      << both();
  bool refused = false;
  std::string reached_to_click;
  for (int i = 0; i < 3 && !refused; ++i) {
    supporter().gui->activate(run->remote->x11_window);
    const int steps = probe->wheel_down();
    supporter().gui->move_to(run->remote->x11_window, static_cast<int>(probe_at.x) + i,
                             static_cast<int>(probe_at.y));
    supporter().gui->scroll(1);
    if (!testing::eventually([&] { return probe->wheel_down() > steps; }, 20s, 20ms)) {
      continue;
    }
    const auto reached = std::chrono::steady_clock::now();
    // (A click the guard let through switched it on: nothing refused it.)
    const auto off = on(false);
    if (!off) {
      break;
    }
    host().gui->click(*off);
    reached_to_click = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - reached)
                                          .count()) +
                       " ms";
    refused = host().gui->wait_for(kMainTitle, "label", kLocalOnly, 10s).has_value();
  }
  probe.reset();
  ASSERT_TRUE(refused) << "the guard's notice in the host's session card (the host's click ended "
                       << reached_to_click << " after the wheel step reached the host)\n"
                       << both();
  EXPECT_TRUE(on(false)) << "the clipboard stays paused";
  EXPECT_TRUE(host().gui->find(kMainTitle, "button", "Oturumu bitir")) << "the session runs";

  // A file lands on the host: the card says so.
  const auto transfer = open_transfer_window(supporter());
  ASSERT_TRUE(transfer) << supporter().describe();
  const auto sent = supporter().dir / "payload-ğüş.bin";
  std::ofstream(sent, std::ios::binary) << std::string(200000, 'x');
  const std::string landed = "“payload-ğüş.bin” alındı ve doğrulandı.";
  bool shown = false;
  std::string said;
  for (int i = 0; i < 3 && !shown; ++i) {
    if (drop_files(supporter(), transfer->title, {sent}, said)) {
      shown = host().gui->wait_for(kMainTitle, "label", landed, 60s).has_value();
    } else {
      std::this_thread::sleep_for(1s);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(host().home() / kShareFolder / "payload-ğüş.bin")) << said;
  ASSERT_TRUE(shown) << "the file's notice in the host's session card (the drag source said: "
                     << said << ")\n"
                     << both();
  // Laid out soundly with the notice in the card.
  std::vector<std::string> reports;
  testing::eventually(
      [&] {
        const auto now = host().gui->window(kMainTitle);
        reports = now ? now->layout : std::vector<std::string>{"gone"};
        return reports.empty();
      },
      5s, 200ms);
  EXPECT_TRUE(reports.empty()) << reports.front();

  // The session ends; the next request's card shows neither notice.
  host().gui->activate(main->x11_window);
  ASSERT_TRUE(host().gui->click(kMainTitle, "button", "Oturumu bitir", 30s)) << host().describe();
  ASSERT_TRUE(testing::eventually(
      [&] { return !host().gui->find(kMainTitle, "button", "Oturumu bitir"); }, 30s, 200ms))
      << host().describe();
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host().describe();
  const auto smain = supporter().gui->wait_window(kMainTitle, 30s);
  ASSERT_TRUE(smain);
  supporter().gui->activate(smain->x11_window);
  ASSERT_TRUE(open_tab(supporter(), "Bağlan")) << supporter().describe();
  for (int i = 0; i < 12; ++i) {
    const auto field = supporter().gui->find_if(kMainTitle, [](const testing::GuiControl& c) {
      return c.kind == "text_edit" && c.label == "000 000 000";
    });
    if (field && field->text.value_or("").empty()) {
      break;
    }
    if (field) {
      supporter().gui->click(*field);
      supporter().gui->key("a", {"ctrl"});
      supporter().gui->key("BackSpace");
    }
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_EQ(pair.supporter_requests(*code), "");
  host().gui->activate(main->x11_window);
  ASSERT_TRUE(host().gui->wait_enabled(kMainTitle, "button", "Kabul Et", 90s)) << both();
  for (const std::string& text : {kLocalOnly, landed}) {
    EXPECT_FALSE(host().gui->find(kMainTitle, "label", text))
        << "carried over into the next request: " << text << "\n"
        << host().describe();
    EXPECT_FALSE(host().gui->find(kRequestTitle, "label", text)) << text;
  }
}

}  // namespace
}  // namespace ostrel::agent
