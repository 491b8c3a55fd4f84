// The session tools between two desktop programs meeting through the local
// support service, driven only through their windows: the supporter opens
// port forwarding from the transfer pane's "Oturum araçları" card, adds a
// forward to a server on the host's loopback, the host allows the target in
// its main window's tools card, a local client's bytes come back through the
// forward, and the host's "Yönlendirmeyi kapat" ends the connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "../../../libs/session-extras/tests/loopback.hpp"
#include "desktop_pair.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;
namespace lb = session_extras::testing;

bool is_tools_title(const std::string& title) {
  return title.rfind("Oturum araçları", 0) == 0;
}

std::function<bool(const testing::GuiControl&)> labelled(std::string label) {
  return [label = std::move(label)](const testing::GuiControl& c) { return c.label == label; };
}

class ToolsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { OSTREL_START_PAIR(pair_.start()); }
  test::DesktopPair pair_;
};

TEST_F(ToolsEndToEnd, AForwardCarriesAConnectionAfterTheHostsConsentAndTheHostClosesIt) {
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();
  lb::TcpServer echo(lb::TcpServer::Echo);

  // The session: the supporter connects by the host's code; the host's
  // person switches port forwarding on in the request card of the main
  // window (the session tools start switched off) and accepts.
  const auto code = pair_.host_code();
  ASSERT_TRUE(code) << host.describe();
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  ASSERT_EQ(pair_.supporter_requests(*code), "");
  host.gui->activate(host_main->x11_window);
  const auto tunnel_switch = host.gui->wait_for(kMainTitle, "checkbox", "Port Yönlendirme", 90s);
  ASSERT_TRUE(tunnel_switch) << host.describe();
  ASSERT_TRUE(host.gui->click(*tunnel_switch));
  ASSERT_TRUE(host.gui->wait_for_if(
      kMainTitle,
      [](const testing::GuiControl& c) {
        return c.kind == "checkbox" && c.label == "Port Yönlendirme" && c.selected == true;
      },
      30s))
      << host.describe();
  // The card's buttons may stand below the column's visible part: the
  // person scrolls the column down to them.
  host.gui->move_to(host_main->x11_window, 150, 400);
  host.gui->scroll(10);
  std::this_thread::sleep_for(1300ms);
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", "Kabul Et", 30s)) << host.describe();
  ASSERT_TRUE(testing::eventually([&] { return !host.gui->find(kMainTitle, "button", "Kabul Et"); },
                                  60s, 200ms))
      << host.describe();

  // The supporter's transfer pane, its tools card, the forwarding tab.
  const auto supporter_main = supporter.gui->wait_window(kMainTitle);
  ASSERT_TRUE(supporter_main);
  // The remote-screen window opens over the main window with the first
  // picture, so a click meant for the card may meet it instead: the person
  // brings the main window forward and clicks again until the tools window
  // is there.
  bool tab_clicked = false;
  std::optional<testing::GuiWindow> tools;
  testing::eventually(
      [&] {
        supporter.gui->activate(supporter_main->x11_window);
        supporter.gui->click(kMainTitle, "button", "Dosya", 5s);
        // The card stands under the transfer panel: scroll the page down.
        supporter.gui->activate(supporter_main->x11_window);
        supporter.gui->move_to(supporter_main->x11_window, 700, 400);
        supporter.gui->scroll(15);
        tab_clicked =
            supporter.gui->click(kMainTitle, "button", "Port Yönlendirme", 5s) || tab_clicked;
        tools = supporter.gui->wait_window_if(is_tools_title, 5s);
        if (!tools) {
          std::cerr << "no tools window after a click on the card:\n" << supporter.describe();
        }
        return tools.has_value();
      },
      90s, 1s);
  ASSERT_TRUE(tab_clicked) << "the transfer pane's tools card\n" << supporter.describe();
  ASSERT_TRUE(tools) << supporter.describe();

  const std::uint16_t local = lb::free_port();
  ASSERT_TRUE(supporter.gui->click(tools->title, "text_edit", "8080")) << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(std::to_string(local)));
  ASSERT_TRUE(supporter.gui->click(tools->title, "text_edit", "80"));
  ASSERT_TRUE(supporter.gui->type_text(std::to_string(echo.port())));
  ASSERT_TRUE(supporter.gui->click(tools->title, "button", "Yönlendirme ekle"));
  ASSERT_TRUE(supporter.gui->wait_for_if(tools->title, labelled("Onay bekleniyor"), 60s))
      << supporter.describe();

  // The host's person allows the target in the main window's card.
  host.gui->activate(host_main->x11_window);
  const std::string question =
      "Destekçi bu bilgisayar üzerinden 127.0.0.1:" + std::to_string(echo.port()) +
      " adresine bağlanmak istiyor.";
  ASSERT_TRUE(host.gui->wait_for_if(kMainTitle, labelled(question), 60s)) << host.describe();
  // The column may still settle under the pointer (the export lags the
  // screen by up to 100 ms): a click that found nothing is made again, as a
  // person would, while the question is still asked.
  bool allowed = false;
  for (int attempt = 0; attempt < 3 && !allowed; ++attempt) {
    ASSERT_TRUE(host.gui->click(kMainTitle, "button", "İzin Ver", 10s)) << host.describe();
    allowed = supporter.gui->wait_for_if(tools->title, labelled("Etkin"), 20s).has_value();
    if (!allowed && !host.gui->wait_for_if(kMainTitle, labelled(question), 1s)) {
      break;
    }
  }
  ASSERT_TRUE(allowed) << supporter.describe() << "\n" << host.describe();

  // A local client's bytes go through the forward and come back.
  const int fd = lb::connect_to(local);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(lb::write_all(fd, "ping"));
  std::string got;
  testing::eventually(
      [&] {
        lb::read_available(fd, got);
        return got.size() >= 4;
      },
      60s, 50ms);
  EXPECT_EQ(got, "ping");

  // The host closes the forward from its card: the connection ends.
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", "Yönlendirmeyi kapat", 30s)) << host.describe();
  std::string rest;
  EXPECT_TRUE(testing::eventually([&] { return lb::read_available(fd, rest); }, 60s, 50ms));
  ::close(fd);
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "button", "Yönlendirmeyi kapat"); }, 60s, 100ms))
      << host.describe();
}

}  // namespace
}  // namespace ostrel::agent
