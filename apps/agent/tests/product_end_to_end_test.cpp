// The product as two people use it: the host's and the supporter's desktop
// programs, each on its own X display with its own session bus and folders,
// meeting through the local support service, driven only through their
// windows (XTest at controls found by the windows' accessible descriptions).
// Each step of the session is one check that names it. A step whose window
// or page is not part of the program yet is skipped with what is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "desktop_pair.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

// What the program has of the session's windows and pages so far; a step
// that needs one it does not have is skipped, never driven some other way.
constexpr bool kConnectPage = true;
constexpr bool kRequestWindow = true;
constexpr bool kRemoteScreenWindow = true;
constexpr bool kSessionBanner = true;

// The connect page's code field (its hint) and its full-control button.
const std::string kCodeField = "000 000 000";
const std::string kConnect = "Bağlan";
const std::string kRequestTitle = "Gelen Bağlantı İsteği · ostrel";
const std::string kAccept = "Kabul Et";
const std::string kEndSession = "Oturumu bitir";

// The host's screen as the fixture paints it, less the top-left quadrant
// (the host's own windows stand there).
const testing::Rgb kTopRight{0x20, 0xC0, 0x40};
const testing::Rgb kBottomLeft{0x20, 0x40, 0xE0};
const testing::Rgb kBottomRight{0xF0, 0xD0, 0x20};

bool is_remote_screen_title(const std::string& title) {
  const std::string tail = " · ostrel";
  return title != kMainTitle && title != kRequestTitle && title.size() > tail.size() &&
         title.compare(title.size() - tail.size(), tail.size(), tail) == 0;
}

class ProductEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = pair_.start();
    if (why == "no Xvfb or openbox" || why == "no dbus-daemon") {
      GTEST_SKIP() << why;
    }
    ASSERT_EQ(why, "");
    ASSERT_TRUE(pair_.paint_host_pattern());
  }

  // The host's screen in a window of the supporter: the three quadrants
  // that show, each a fair part of the window, in their places.
  ::testing::AssertionResult shows_host_screen(unsigned long window) {
    const auto image = pair_.supporter().gui->capture(window);
    if (!image) {
      return ::testing::AssertionFailure() << "the window could not be read";
    }
    const auto tr = testing::colour_spread(*image, kTopRight, 48);
    const auto bl = testing::colour_spread(*image, kBottomLeft, 48);
    const auto br = testing::colour_spread(*image, kBottomRight, 48);
    auto shares = [&] {
      std::ostringstream o;
      o << "shares " << tr.share << " " << bl.share << " " << br.share << " in " << image->width
        << "x" << image->height;
      return o.str();
    };
    if (tr.share < 0.03 || bl.share < 0.03 || br.share < 0.03) {
      return ::testing::AssertionFailure() << "the host's quadrants are not there: " << shares();
    }
    if (!(tr.x > bl.x && br.x > bl.x && tr.y < bl.y && tr.y < br.y)) {
      return ::testing::AssertionFailure() << "the quadrants are out of place: " << shares();
    }
    return ::testing::AssertionSuccess() << shares();
  }

  test::DesktopPair pair_;
};

TEST_F(ProductEndToEnd, TheShortSession) {
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();

  // Step 1: the host's program shows its nine-digit code; the supporter
  // types it on the connect page and chooses full control.
  const auto code = pair_.host_code();
  ASSERT_TRUE(code) << "step 1: the host shows its connection code\n" << host.describe();
  // The host's person goes on with other work: the main window is put away,
  // so a request shows in a window of its own.
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->minimize(host_main->x11_window);
  ASSERT_TRUE(supporter.gui->wait_window(kMainTitle)) << "step 1: the supporter's main window\n"
                                                      << supporter.describe();
  if (!kConnectPage) {
    GTEST_SKIP() << "step 1 stops after the host's code " << *code
                 << ": the connect page (code field and connect button) is not in the program yet";
  }
  ASSERT_TRUE(supporter.gui->click(kMainTitle, "text_edit", kCodeField))
      << "step 1: the code field\n"
      << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(*code));
  // The page's own button (the rail's entry of the same name is a tab).
  const auto connect = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == kConnect && !c.selected && c.enabled;
  });
  ASSERT_TRUE(connect) << "step 1: the connect button\n" << supporter.describe();
  ASSERT_TRUE(supporter.gui->click(*connect));

  // Step 2: the host's request window; the click on "Kabul Et" after its
  // first second starts the session, and the supporter's remote-screen
  // window shows the host's screen.
  if (!kRequestWindow) {
    GTEST_SKIP() << "step 2: the host's request window is not in the program yet";
  }
  const auto request = host.gui->wait_window(kRequestTitle, 90s);
  ASSERT_TRUE(request) << "step 2: the request window\n"
                       << host.describe() << "\n"
                       << supporter.describe();
  const auto shown_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.gui->wait_enabled(kRequestTitle, "button", kAccept, 30s))
      << "step 2: \"Kabul Et\" enabled\n"
      << host.describe();
  EXPECT_GE(std::chrono::steady_clock::now() - shown_at + 100ms, 1s)
      << "step 2: \"Kabul Et\" was enabled within the first second";
  std::this_thread::sleep_for(300ms);
  // A second click where the window asks for one (its two-click guard).
  bool answered = false;
  for (int i = 0; i < 3 && !answered; ++i) {
    if (const auto accept = host.gui->wait_enabled(kRequestTitle, "button", kAccept, 10s)) {
      host.gui->click(*accept);
    }
    answered = host.gui->wait_window_gone(kRequestTitle, 10s);
  }
  ASSERT_TRUE(answered) << "step 2: the request window closes once accepted\n" << host.describe();
  if (!kRemoteScreenWindow) {
    GTEST_SKIP() << "step 2 stops after the answer: the supporter's remote-screen window is not in "
                    "the program yet";
  }
  const auto remote = supporter.gui->wait_window_if(is_remote_screen_title, 90s);
  ASSERT_TRUE(remote) << "step 2: the supporter's remote-screen window\n" << supporter.describe();
  ::testing::AssertionResult picture = ::testing::AssertionFailure();
  testing::eventually(
      [&] {
        picture = shows_host_screen(remote->x11_window);
        return static_cast<bool>(picture);
      },
      90s, 500ms);
  ASSERT_TRUE(picture) << "step 2: the remote-screen window shows the host's screen\n"
                       << supporter.describe();

  // Step 13: the host ends the session; both windows close.
  if (!kSessionBanner) {
    GTEST_SKIP() << "step 13: the host's session banner is not in the program yet";
  }
  // The main window back from the taskbar, its banner's button.
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", kEndSession, 30s))
      << "step 13: \"Oturumu bitir\"\n"
      << host.describe();
  EXPECT_TRUE(supporter.gui->wait_window_gone(remote->title, 60s))
      << "step 13: the supporter's remote-screen window closes\n"
      << supporter.describe();
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", kEndSession); }, 60s, 100ms))
      << "step 13: the host's session banner closes\n"
      << host.describe();
}

}  // namespace
}  // namespace ostrel::agent
