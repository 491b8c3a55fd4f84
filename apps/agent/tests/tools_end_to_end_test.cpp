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
#include <string>
#include <thread>

#include "../../../libs/session-extras/tests/loopback.hpp"
#include "desktop_pair.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using test::kMainTitle;
namespace lb = session_extras::testing;

const std::string kRequestTitle = "Gelen Bağlantı İsteği · ostrel";

// Whether the main window's transfer page (whose pane holds the session's
// "Oturum araçları" card) is in the program's page table yet; until it is,
// the case is skipped, never driven some other way.
constexpr bool kTransferPage = false;

bool is_tools_title(const std::string& title) {
  return title.rfind("Oturum araçları", 0) == 0;
}

std::function<bool(const testing::GuiControl&)> labelled(std::string label) {
  return [label = std::move(label)](const testing::GuiControl& c) { return c.label == label; };
}

class ToolsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kTransferPage) {
      GTEST_SKIP() << "the transfer page with the session's tools card is not in the main window's "
                      "page table yet";
    }
    const std::string why = pair_.start();
    if (why == "no Xvfb or openbox" || why == "no dbus-daemon") {
      GTEST_SKIP() << why;
    }
    ASSERT_EQ(why, "");
  }
  test::DesktopPair pair_;
};

TEST_F(ToolsEndToEnd, AForwardCarriesAConnectionAfterTheHostsConsentAndTheHostClosesIt) {
  test::DesktopSide& host = pair_.host();
  test::DesktopSide& supporter = pair_.supporter();
  lb::TcpServer echo(lb::TcpServer::Echo);

  // The session: the supporter connects by the host's code; the host's
  // person accepts every right asked for (terminal and tunnels among them).
  const auto code = pair_.host_code();
  ASSERT_TRUE(code) << host.describe();
  const auto host_main = host.gui->wait_window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->minimize(host_main->x11_window);
  ASSERT_TRUE(supporter.gui->click(kMainTitle, "text_edit", "000 000 000")) << supporter.describe();
  ASSERT_TRUE(supporter.gui->type_text(*code));
  const auto connect = supporter.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
    return c.kind == "button" && c.label == "Bağlan" && !c.selected && c.enabled;
  });
  ASSERT_TRUE(connect) << supporter.describe();
  ASSERT_TRUE(supporter.gui->click(*connect));
  ASSERT_TRUE(host.gui->wait_window(kRequestTitle, 90s)) << host.describe();
  std::this_thread::sleep_for(1300ms);
  bool answered = false;
  for (int i = 0; i < 3 && !answered; ++i) {
    if (const auto accept = host.gui->wait_enabled(kRequestTitle, "button", "Kabul Et", 10s)) {
      host.gui->click(*accept);
    }
    answered = host.gui->wait_window_gone(kRequestTitle, 10s);
  }
  ASSERT_TRUE(answered) << host.describe();

  // The supporter's transfer pane, its tools card, the forwarding tab.
  const auto supporter_main = supporter.gui->wait_window(kMainTitle);
  ASSERT_TRUE(supporter_main);
  bool tab_clicked = false;
  testing::eventually(
      [&] {
        supporter.gui->activate(supporter_main->x11_window);
        supporter.gui->click(kMainTitle, "button", "Dosya", 5s);
        tab_clicked = supporter.gui->click(kMainTitle, "button", "Port Yönlendirme", 5s);
        return tab_clicked;
      },
      60s, 1s);
  ASSERT_TRUE(tab_clicked) << "the transfer pane's tools card\n" << supporter.describe();
  const auto tools = supporter.gui->wait_window_if(is_tools_title, 30s);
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
  ASSERT_TRUE(host.gui->click(kMainTitle, "button", "İzin Ver", 10s)) << host.describe();
  ASSERT_TRUE(supporter.gui->wait_for_if(tools->title, labelled("Etkin"), 60s))
      << supporter.describe();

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
