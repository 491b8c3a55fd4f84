// The port-forwarding tab's rules: the form's reading and checks, the list's
// texts and figures, the host card's texts, and the closes by tunnel id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/client_ui/windows/tools/forward_rules.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::tools {
namespace {

namespace se = session_extras;

class ForwardRules : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::Language::Turkish); }
  void TearDown() override { i18n::set_ui_language(i18n::Language::Turkish); }

  // A supporter's record of a session that offers forwarding.
  static std::shared_ptr<se::ExtrasShared> viewer() {
    auto extras = se::ExtrasShared::create();
    extras->set_viewer_features({true, true, true});
    extras->set_session_grants("host", true, true);
    return extras;
  }
  static std::vector<se::TunnelOpenCommand> queued_opens(const se::ExtrasShared& extras) {
    return extras.read([](const se::ExtrasState& s) {
      std::vector<se::TunnelOpenCommand> out;
      for (const auto& c : s.tunnel_commands) {
        if (const auto* open = std::get_if<se::TunnelOpenCommand>(&c)) {
          out.push_back(*open);
        }
      }
      return out;
    });
  }
};

TEST_F(ForwardRules, PortFieldsRead) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"80", 80},   {"  80 ", 80}, {"+443", 443}, {"65535", 65535}, {"0080", 80},
      {"70000", 0}, {"65536", 0},  {"-1", 0},     {"80a", 0},       {"", 0},
      {"+", 0},     {"8 0", 0},    {"++1", 0},    {"١٢", 0},
  };
  for (const auto& [text, port] : cases) {
    EXPECT_EQ(parse_forward_port(text), port) << '"' << text << '"';
  }
}

TEST_F(ForwardRules, FormChecksInOrderAndKeepsItsFieldsOnARefusal) {
  struct Case {
    std::string local;
    std::string host;
    std::string target;
    std::optional<std::string> error;
  };
  const std::string bad_host = "Hedef adres geçersiz.";
  const Case cases[] = {
      {"8080", "", "", "Port 1–65535 arasında olmalı."},
      {"70000", "", "80", "Port 1–65535 arasında olmalı."},
      {"80a", "", "80", "Port 1–65535 arasında olmalı."},
      {"8080", "-db", "80", bad_host},
      {"8080", ".db", "80", bad_host},
      {"8080", "d b", "80", bad_host},
      {"8080", "dış", "80", bad_host},
      {"8080", std::string(254, 'a'), "80", bad_host},
      {"8080", std::string(253, 'a'), "80", std::nullopt},
      {"8080", "my_db.local:x", "80", std::nullopt},
  };
  for (const auto& c : cases) {
    auto extras = viewer();
    ForwardForm form{c.local, c.host, c.target, "earlier"};
    EXPECT_EQ(submit_forward_form(form, *extras), !c.error) << c.local << " " << c.host;
    if (c.error) {
      EXPECT_EQ(form.forward_error, c.error);
      EXPECT_EQ(form.local_port_text, c.local);
      EXPECT_EQ(form.target_port_text, c.target);
      EXPECT_TRUE(queued_opens(*extras).empty());
    } else {
      EXPECT_EQ(form.forward_error, std::nullopt);
    }
  }

  auto closed = se::ExtrasShared::create();
  ForwardForm form{"8080", "", "80", std::nullopt};
  EXPECT_FALSE(submit_forward_form(form, *closed));
  EXPECT_EQ(form.forward_error, "Port yönlendirme bu oturumda izinli değil.");
}

TEST_F(ForwardRules, ASuccessfulAddQueuesTheTrimmedRequestAndEmptiesThePorts) {
  auto extras = viewer();
  ForwardForm form{" 80 ", "", "+443", "Hedef adres geçersiz."};
  ASSERT_TRUE(submit_forward_form(form, *extras));
  EXPECT_EQ(form.local_port_text, "");
  EXPECT_EQ(form.target_port_text, "");
  EXPECT_EQ(form.target_host_text, "");
  EXPECT_EQ(form.forward_error, std::nullopt);
  form = ForwardForm{"81", "  db.local  ", "5432", std::nullopt};
  ASSERT_TRUE(submit_forward_form(form, *extras));
  EXPECT_EQ(form.target_host_text, "  db.local  ");  // kept for the next forward
  const auto opens = queued_opens(*extras);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].host, "127.0.0.1");
  EXPECT_EQ(opens[0].local_port, 80);
  EXPECT_EQ(opens[0].target_port, 443);
  EXPECT_EQ(opens[1].host, "db.local");
}

TEST_F(ForwardRules, TheLimitCountsQueuedRequestsAndLocalPortsAreUnique) {
  auto extras = viewer();
  for (std::uint16_t i = 0; i < 7; ++i) {
    se::TunnelEntry e;
    e.id = static_cast<std::uint16_t>(i + 1);
    e.local_port = static_cast<std::uint16_t>(2000 + i);
    extras->add_tunnel(e);
  }
  ForwardForm taken{"2000", "h", "1", std::nullopt};
  EXPECT_FALSE(submit_forward_form(taken, *extras));
  EXPECT_EQ(taken.forward_error, "Bu yerel port zaten kullanılıyor.");
  ForwardForm eighth{"3000", "h", "1", std::nullopt};
  EXPECT_TRUE(submit_forward_form(eighth, *extras));
  ForwardForm ninth{"3001", "h", "1", std::nullopt};
  EXPECT_FALSE(submit_forward_form(ninth, *extras));
  EXPECT_EQ(ninth.forward_error, "En fazla 8 yönlendirme açılabilir.");
}

TEST_F(ForwardRules, TrafficFiguresStepBy1024) {
  EXPECT_EQ(format_tunnel_bytes(0), "0 B");
  EXPECT_EQ(format_tunnel_bytes(1023), "1023 B");
  EXPECT_EQ(format_tunnel_bytes(1536), "1,5 KB");
  EXPECT_EQ(format_tunnel_bytes(1048575), "1024,0 KB");
  EXPECT_EQ(format_tunnel_bytes(1048576), "1,0 MB");
  i18n::set_ui_language(i18n::Language::English);
  EXPECT_EQ(format_tunnel_bytes(1536), "1.5 KB");
}

TEST_F(ForwardRules, FieldWidths) {
  const auto wide = forward_field_widths(400);
  EXPECT_NEAR(wide.port, 97.2f, 0.01f);
  EXPECT_NEAR(wide.address, 165.6f, 0.01f);
  const auto narrow = forward_field_widths(200);
  EXPECT_FLOAT_EQ(narrow.port, 64.0f);
  EXPECT_FLOAT_EQ(narrow.address, 90.0f);
}

TEST_F(ForwardRules, ListRowsByState) {
  se::TunnelEntry e;
  e.host = "db.local";
  e.local_port = 8080;
  e.target_port = 5432;
  EXPECT_EQ(forward_row_title(e), "127.0.0.1:8080  →  db.local:5432");

  struct Case {
    se::TunnelStatus status;
    std::uint64_t connections;
    const char* pill;
    const char* detail;
  };
  const Case cases[] = {
      {{se::TunnelStatus::Waiting, {}}, 0, "Onay bekleniyor", "Uzak taraf hedefi onaylamalı"},
      {{se::TunnelStatus::Active, {}}, 1, "Etkin", "1 bağlantı · ↑ 1023 B · ↓ 1,5 KB"},
      {{se::TunnelStatus::Refused, "Karşı taraf reddetti"},
       0,
       "Reddedildi",
       "Karşı taraf reddetti"},
      {{se::TunnelStatus::Failed, "Yerel port kullanımda"}, 0, "Hata", "Yerel port kullanımda"},
  };
  e.bytes_sent = 1023;
  e.bytes_received = 1536;
  for (const auto& c : cases) {
    e.status = c.status;
    e.connections = c.connections;
    EXPECT_EQ(forward_state_pill(c.status.kind, true).text, c.pill);
    EXPECT_EQ(forward_detail_line(e), c.detail);
  }
  EXPECT_EQ(forward_state_pill(se::TunnelStatus::Active, false).colour,
            ui::Color32::from_rgb(0x00, 0xAE, 0x45));
  EXPECT_EQ(forward_state_pill(se::TunnelStatus::Failed, true).colour,
            ui::Color32::from_rgb(0xFF, 0x70, 0x81));

  i18n::set_ui_language(i18n::Language::English);
  e.status = {se::TunnelStatus::Active, {}};
  e.connections = 3;
  EXPECT_EQ(forward_detail_line(e), "3 connections · ↑ 1023 B · ↓ 1.5 KB");
  e.status = {se::TunnelStatus::Refused, "Karşı taraf reddetti"};
  EXPECT_NE(forward_detail_line(e), "Karşı taraf reddetti");  // translated
}

TEST_F(ForwardRules, HostCardTexts) {
  EXPECT_EQ(host_consent_text({"10.0.0.5", 7, 3389}),
            "Destekçi bu bilgisayar üzerinden 10.0.0.5:3389 adresine bağlanmak istiyor.");
  se::TunnelEntry e;
  e.host = "printer";
  e.target_port = 631;
  e.connections = 2;
  e.bytes_sent = 2048;
  EXPECT_EQ(host_forward_target(e), "printer:631");
  EXPECT_EQ(host_forward_traffic(e), "2 bağlantı · 2,0 KB / 0 B");
  EXPECT_EQ(host_terminal_text(2), "Uzak terminal açık · PowerShell");
  // The shell that was started names itself.
  EXPECT_EQ(host_terminal_text(2, "bash"), "Uzak terminal açık · bash");
  i18n::set_ui_language(i18n::Language::German);
  EXPECT_EQ(host_forward_traffic(e), "2 Verbindungen · 2,0 KB / 0 B");
}

TEST_F(ForwardRules, HostCardShowsOnlyWithSomethingToShow) {
  auto host = se::ExtrasShared::create();
  host->set_host_features({true, true, true}, true, true);
  EXPECT_FALSE(host->read([](const se::ExtrasState& s) { return host_tools_card_shown(s); }));
  host->push_pending_request("db", 3, 5432);
  EXPECT_TRUE(host->read([](const se::ExtrasState& s) { return host_tools_card_shown(s); }));
  (void)host->take_pending_request(3);
  host->mark_terminal_open(se::ShellChoice::Default, "bash");
  EXPECT_TRUE(host->read([](const se::ExtrasState& s) { return host_tools_card_shown(s); }));

  // A refused shell's reason stays on the card.
  auto refused = se::ExtrasShared::create();
  refused->set_host_features({true, true, true}, true, true);
  refused->set_terminal_refused("why");
  EXPECT_TRUE(refused->read([](const se::ExtrasState& s) { return host_tools_card_shown(s); }));

  auto off = se::ExtrasShared::create();
  off->push_pending_request("db", 3, 5432);
  EXPECT_FALSE(off->read([](const se::ExtrasState& s) { return host_tools_card_shown(s); }));
}

// The host's rows carry local port 0: a close named by local port would name
// every forward at once (or none); the close names the tunnel id.
TEST_F(ForwardRules, TheHostClosesAForwardByItsTunnelId) {
  auto host = se::ExtrasShared::create();
  host->set_host_features({true, true, true}, true, true);
  host->add_approved_tunnel("10.0.0.5", 4, 22);
  host->add_approved_tunnel("10.0.0.6", 9, 80);
  const auto rows = host->read([](const se::ExtrasState& s) { return s.tunnels; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local_port, 0);
  EXPECT_EQ(rows[1].local_port, 0);
  close_forward_row(*host, rows[1]);
  const auto decisions = host->take_tunnel_decisions();
  EXPECT_EQ(decisions.closed, std::vector<std::uint16_t>{9});

  // The supporter's remove button names the id as well, in any state.
  auto supporter = viewer();
  se::TunnelEntry waiting;
  waiting.id = 5;
  waiting.local_port = 8080;
  supporter->add_tunnel(waiting);
  close_forward_row(*supporter, waiting);
  const auto commands = supporter->take_viewer_requests().tunnels;
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<se::TunnelCloseCommand>(commands[0]).id, 5);
}

}  // namespace
}  // namespace ostrel::client_ui::tools
