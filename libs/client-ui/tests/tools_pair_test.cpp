// The session tools window and the supported computer's card drawn on the two
// extras records of one session, whose handlers are connected in-process: a
// real shell started with "Başlat" prints "ok" for `echo ok` typed into the
// terminal tab, and two wide characters it prints take two cells each; a forward added in the form
// carries a TCP connection to a server on the host's loopback once the host's card allowed it, and
// the card's close ends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../../session-extras/tests/extras_fixture.hpp"
#include "../../session-extras/tests/loopback.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/remote_shell.hpp"
#include "ostrel/testing/unprivileged.hpp"

namespace ostrel::client_ui {
namespace {

namespace se = session_extras;
using se::testing::ExtrasPair;
using test::FrameHarness;

// Both sides of one session: the records with their handlers, the
// supporter's tools window and the host's card, each in headless frames.
struct Sides {
  Sides() {
    supporter.strict_layout(true);
    host.strict_layout(true);
  }

  // Frames of the supporter's window and the host's card, each followed by
  // a pass of both handlers, until `done` holds.
  bool run_until(const std::function<bool()>& done) {
    return pair.run_until([&] {
      supporter.frame(supporter_body);
      host.frame(host_body);
      return done();
    });
  }
  bool supporter_click(std::string_view label) {
    const bool found = supporter.click(label, supporter_body);
    pair.passes(2);
    return found;
  }
  bool host_click(std::string_view label) {
    const bool found = host.click(label, host_body);
    pair.passes(2);
    return found;
  }
  std::string screen_text() {
    const auto node = supporter.find("Terminal", ui::WidgetType::Other);
    return node ? node->info.current_text_value.value_or("") : "";
  }
  std::optional<se::TunnelEntry> viewer_tunnel() {
    return pair.viewer_state->read([](const se::ExtrasState& s) -> std::optional<se::TunnelEntry> {
      if (s.tunnels.empty()) {
        return std::nullopt;
      }
      return s.tunnels.front();
    });
  }

  ExtrasPair pair;
  tools::SessionToolsUi tools;
  FrameHarness supporter{{900, 600}};
  FrameHarness host{{320, 700}};
  FrameHarness::Body supporter_body = FrameHarness::as_panel([this](ui::Ui& ui) {
    (void)tools::session_tools_window_body(ui, tools, *pair.viewer_state);
  });
  FrameHarness::Body host_body =
      FrameHarness::as_panel([this](ui::Ui& ui) { tools::host_tools_card(ui, *pair.host_state); });
};

using Lines = std::vector<std::string>;

// The host side refuses to start a shell for root, so as root the case runs
// in a child dropped to the test user.
Lines as_ordinary_user(const std::function<Lines()>& fn) {
  if (::geteuid() != 0) {
    return fn();
  }
  const auto user = ostrel::testing::unprivileged_test_user();
  if (!user) {
    return {"no unprivileged test user"};
  }
  return ostrel::testing::run_as_user(*user, fn);
}

class ToolsPair : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::Language::Turkish); }
};

TEST_F(ToolsPair, EchoOkTypedInTheTerminalTabShowsOk) {
  const Lines failures = as_ordinary_user([] {
    Lines out;
    Sides s;
    s.pair.spawner = se::pty_shell_spawner();
    s.pair.connect();
    s.pair.passes(2);
    tools::show_tools_tab(s.tools, tools::ToolsTab::Terminal);
    if (!s.supporter_click("Başlat")) {
      return Lines{"no Başlat"};
    }
    const auto status = [&] {
      return s.pair.viewer_state->read(
          [](const se::ExtrasState& st) { return st.terminal_status; });
    };
    if (!s.run_until([&] { return status().kind == se::TerminalStatus::Open; })) {
      return Lines{"the shell did not start: " + status().reason};
    }
    if (!s.host.find("Terminali kapat")) {
      out.push_back("the host's card shows no open terminal");
    }
    s.supporter.frame(s.supporter_body, {ui::event::Text{"echo ok"}});
    s.supporter.key(ui::Key::Enter, s.supporter_body);
    if (!s.run_until([&] { return s.screen_text().find("\nok") != std::string::npos; })) {
      out.push_back("no ok on the screen: " + s.screen_text());
    }
    // Two wide characters from the shell take the four cells it counts: the
    // bar after them stands in the fifth.
    s.supporter.frame(s.supporter_body,
                      {ui::event::Text{"printf '\\344\\270\\255\\346\\226\\207|\\n'"}});
    s.supporter.key(ui::Key::Enter, s.supporter_body);
    const auto bar_column = [&] {
      return s.pair.viewer_state->read([](const se::ExtrasState& st) -> std::optional<std::size_t> {
        for (std::size_t r = 0; r < st.screen.rows(); ++r) {
          const auto cells = st.screen.row_cells(r);
          if (cells.size() > 4 && cells[0].ch == U'中' && cells[2].ch == U'文') {
            for (std::size_t c = 0; c < cells.size(); ++c) {
              if (cells[c].ch == U'|') {
                return c;
              }
            }
          }
        }
        return std::nullopt;
      });
    };
    if (!s.run_until([&] { return bar_column().has_value(); }) || bar_column() != 4u) {
      out.push_back("the wide characters' line is not as the shell counts it: " + s.screen_text());
    }
    // The host ends it from its card.
    if (!s.host_click("Terminali kapat") ||
        !s.run_until([&] { return status().kind == se::TerminalStatus::Closed; })) {
      out.push_back("the host's close did not end the shell");
    }
    return out;
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST_F(ToolsPair, AForwardCarriesAConnectionAfterConsentAndTheHostClosesIt) {
  se::testing::TcpServer echo(se::testing::TcpServer::Echo);
  Sides s;
  auto& pair = s.pair;
  auto& tools = s.tools;
  auto& supporter = s.supporter;
  auto& host = s.host;
  const auto& supporter_body = s.supporter_body;
  const auto run_until = [&](const std::function<bool()>& done) { return s.run_until(done); };
  const auto viewer_tunnel = [&] { return s.viewer_tunnel(); };
  const auto supporter_click = [&](std::string_view l) { return s.supporter_click(l); };
  const auto host_click = [&](std::string_view l) { return s.host_click(l); };
  pair.connect();
  pair.passes(2);
  tools::show_tools_tab(tools, tools::ToolsTab::Forwards);
  const std::uint16_t local = se::testing::free_port();
  ASSERT_TRUE(supporter.type_into("8080", std::to_string(local), supporter_body));
  ASSERT_TRUE(supporter.type_into("80", std::to_string(echo.port()), supporter_body));
  ASSERT_TRUE(supporter_click("Yönlendirme ekle"));
  const std::string question =
      "Destekçi bu bilgisayar üzerinden 127.0.0.1:" + std::to_string(echo.port()) +
      " adresine bağlanmak istiyor.";
  ASSERT_TRUE(run_until([&] { return host.find(question).has_value(); }));
  EXPECT_TRUE(supporter.find("Onay bekleniyor").has_value());
  ASSERT_TRUE(host_click("İzin Ver"));
  ASSERT_TRUE(run_until([&] {
    const auto t = viewer_tunnel();
    return t && t->status.kind == se::TunnelStatus::Active;
  }));

  const int fd = se::testing::connect_to(local);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(se::testing::write_all(fd, "ping"));
  std::string got;
  EXPECT_TRUE(run_until([&] {
    se::testing::read_available(fd, got);
    return got.size() >= 4;
  }));
  EXPECT_EQ(got, "ping");
  ASSERT_TRUE(run_until([&] { return host.find("Yönlendirmeyi kapat").has_value(); }));

  ASSERT_TRUE(host_click("Yönlendirmeyi kapat"));
  std::string rest;
  EXPECT_TRUE(run_until([&] { return se::testing::read_available(fd, rest); }));
  EXPECT_TRUE(run_until([&] { return !host.find("Yönlendirmeyi kapat").has_value(); }));
  ::close(fd);
}

}  // namespace
}  // namespace ostrel::client_ui
