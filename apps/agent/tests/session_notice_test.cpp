// The recording notice in the real desktop programs: two programs on their
// own private desktops (Xvfb, openbox, a session bus each) meet through the
// local support service; the supporter records the session from the
// remote-screen window's actions menu. On the host the notice is in the
// main window's session card while that shows; minimised, unmapped (as the
// tray hides it) or covered by another of the program's windows (the
// session's chat window), it is in the always-on-top window "Oturum
// Bildirimi · ostrel" (_NET_WM_STATE_ABOVE, read with xprop), and the
// supporter's recording goes on throughout; the window is laid out soundly
// (the host's program runs with the layout check on). With the main window
// minimised and the notice window iconified too, nothing shows the notice:
// the host stops confirming it and the supporter's recording stops and is
// saved.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "product_session/session_run.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using namespace session;

const std::string kNoticeTitle = "Oturum Bildirimi · ostrel";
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

  // Minimised: the notice window; the recording goes on.
  host().gui->minimize(main->x11_window);
  EXPECT_TRUE(notice_window_shows()) << both();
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

}  // namespace
}  // namespace ostrel::agent
