// The host's request window in the real desktop program: two programs on
// their own private desktops (Xvfb, openbox, a session bus each) meet
// through the local support service; the supporter connects with the
// host's code, and on the host (its main window put away) the request
// window "Gelen Bağlantı İsteği · ostrel" maps above the other windows
// (_NET_WM_STATE_ABOVE, read with xprop), shows what the supporter asks for,
// is answered with an XTest click on "Kabul Et", and the session starts:
// the host's banner opens "Daha fazla ayar" (the printable files and the
// unattended grant) and offers "Oturumu bitir", on screen, which ends it at
// one click.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "desktop_pair.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;

const std::string kRequestTitle = "Gelen Bağlantı İsteği · ostrel";

TEST(HostRequestWindow, MapsAboveOtherWindowsAndItsAcceptStartsTheSession) {
  test::DesktopPair pair;
  OSTREL_START_PAIR(pair.start());
  test::DesktopSide& host = pair.host();
  test::DesktopSide& supporter = pair.supporter();
  const auto code = pair.host_code();
  ASSERT_TRUE(code) << host.describe();
  // The person at the host works elsewhere: the main window is minimised,
  // so the request comes in a window of its own.
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->minimize(host_main->x11_window);

  ASSERT_EQ(pair.supporter_requests(*code), "");

  const auto request = host.gui->wait_window(kRequestTitle, 90s);
  ASSERT_TRUE(request) << host.describe() << "\n" << supporter.describe();
  // Above the other windows, as the window manager keeps it.
  std::string state;
  testing::eventually(
      [&] {
        state = host.desktop
                    ->run("xprop", {"-id", std::to_string(request->x11_window), "_NET_WM_STATE"})
                    .out;
        return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
      },
      20s, 200ms);
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  // What the supporter asks for, in one line (full control: screen first).
  EXPECT_TRUE(host.gui->wait_for_if(kRequestTitle, [](const testing::GuiControl& c) {
    return c.kind == "label" && c.label.starts_with("Bağlanmak istiyor · Ekran");
  })) << host.describe();

  const auto accept = host.gui->wait_enabled(kRequestTitle, "button", "Kabul Et", 30s);
  ASSERT_TRUE(accept) << host.describe();
  ASSERT_TRUE(host.gui->click(*accept));
  // The session starts: the window goes, and the main window's banner
  // offers to end it.
  EXPECT_TRUE(host.gui->wait_window_gone(kRequestTitle, 60s)) << host.describe();
  host.gui->activate(host_main->x11_window);
  ASSERT_TRUE(host.gui->wait_enabled(kMainTitle, "button", "Oturumu bitir", 90s))
      << host.describe() << "\n"
      << supporter.describe();
  // "Daha fazla ayar" opens the share folder's printable files (or the
  // sentence that there are none) with the unattended grant's switch.
  ASSERT_TRUE(host.gui->click(kMainTitle, "checkbox", "Daha fazla ayar", 30s)) << host.describe();
  EXPECT_TRUE(host.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.label == "Yazdırılacak dosya yok." || c.label == "Destekçinin yazıcısına gönder";
  })) << host.describe();
  EXPECT_TRUE(host.gui->wait_for(kMainTitle, "checkbox", "Hep İzin Ver", 30s)) << host.describe();
  // One click ends the session (the section moved the button, and the
  // column brings it back into view: found anew where it is on screen).
  std::optional<testing::GuiControl> end;
  EXPECT_TRUE(testing::eventually(
      [&] {
        end = host.gui->find(kMainTitle, "button", "Oturumu bitir");
        const auto window = host.gui->window(kMainTitle);
        return end && end->enabled && window && end->rect.size() == 4 && end->rect[1] >= 0 &&
               end->rect[3] <= window->height - 16.0 * window->pixels_per_point;
      },
      30s, 200ms))
      << "\"Oturumu bitir\" is not on screen\n"
      << host.describe();
  ASSERT_TRUE(end) << host.describe();
  ASSERT_TRUE(host.gui->click(*end));
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", "Oturumu bitir"); }, 30s, 200ms))
      << "one click on \"Oturumu bitir\" did not end the session\n"
      << host.describe();
}

}  // namespace
}  // namespace ostrel::agent
