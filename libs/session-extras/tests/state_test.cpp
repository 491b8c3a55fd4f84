// The shared extras record: its operations, the GUI's commands and the hook.
#include "ostrel/session-extras/state.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace ostrel::session_extras {
namespace {

using namespace std::chrono_literals;

struct Record {
  base::ManualClock clock;
  std::shared_ptr<ExtrasShared> shared = ExtrasShared::create(clock);
  int wakes = 0;

  Record() {
    shared->set_repaint_hook([this] {
      // The hook runs with no lock held: reading the record here must not deadlock.
      (void)shared->generation();
      ++wakes;
    });
  }
  void enable_tunnels() {
    shared->set_viewer_features({true, true, true});
    shared->set_session_grants("host", true, true);
  }
};

TEST(ExtrasState, ChangesCountAndWakeTheGuiQueriesDoNot) {
  Record r;
  EXPECT_EQ(r.shared->generation(), 0u);
  r.shared->set_session_grants("Host PC", true, false);
  EXPECT_EQ(r.shared->generation(), 1u);
  EXPECT_EQ(r.wakes, 1);
  r.shared->set_peer_label("x");  // the host's label change is silent
  (void)r.shared->tunnel_ids();
  (void)r.shared->take_viewer_requests();
  EXPECT_EQ(r.shared->generation(), 1u);
  EXPECT_EQ(r.wakes, 1);
  // Operations on unknown ids still count and wake.
  r.shared->set_tunnel_status(99, TunnelStatus{TunnelStatus::Active, {}});
  r.shared->update_tunnel_counters({{99, 1, 2, 3}});
  EXPECT_EQ(r.shared->generation(), 3u);
  EXPECT_EQ(r.wakes, 3);
}

TEST(ExtrasState, PortForwardChecksInOrder) {
  Record r;
  EXPECT_EQ(r.shared->request_port_forward(8080, "db", 5432),
            "Port yönlendirme bu oturumda izinli değil.");
  r.enable_tunnels();
  struct Case {
    std::uint16_t local;
    std::string host;
    std::uint16_t target;
    const char* error;
  } cases[] = {
      {0, ".bad host", 80, "Port 1–65535 arasında olmalı."},  // the port check comes first
      {80, "x", 0, "Port 1–65535 arasında olmalı."},
      {80, ".x", 80, "Hedef adres geçersiz."},
      {80, "-x", 80, "Hedef adres geçersiz."},
      {80, "a b", 80, "Hedef adres geçersiz."},
      {80, "h\xC3\xA9", 80, "Hedef adres geçersiz."},
      {80, std::string(254, 'a'), 80, "Hedef adres geçersiz."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.shared->request_port_forward(c.local, c.host, c.target), c.error) << c.host;
  }
  const auto before = r.shared->generation();
  const int wakes = r.wakes;
  for (const char* host : {"127.0.0.1", "db-1.example", "fe80::1", "my_host"}) {
    EXPECT_EQ(r.shared->request_port_forward(1000, host, 22), std::nullopt) << host;
  }
  EXPECT_EQ(r.shared->generation(), before + 4);
  EXPECT_EQ(r.wakes, wakes);  // the GUI repaints by itself
}

TEST(ExtrasState, AtMostEightForwardsAndOneListenerPerLocalPort) {
  Record r;
  r.enable_tunnels();
  for (std::uint16_t i = 0; i < 7; ++i) {
    TunnelEntry e;
    e.id = r.shared->take_next_tunnel_id();
    e.local_port = static_cast<std::uint16_t>(2000 + i);
    r.shared->add_tunnel(e);
  }
  EXPECT_EQ(r.shared->request_port_forward(2000, "h", 1), "Bu yerel port zaten kullanılıyor.");
  EXPECT_EQ(r.shared->request_port_forward(3000, "h", 1), std::nullopt);
  // Waiting Open commands are not compared by local port, but they count.
  EXPECT_EQ(r.shared->request_port_forward(3000, "h", 1), "En fazla 8 yönlendirme açılabilir.");
}

TEST(ExtrasState, TunnelIdsSkipZero) {
  Record r;
  EXPECT_EQ(r.shared->take_next_tunnel_id(), 1);
  EXPECT_EQ(r.shared->take_next_tunnel_id(), 2);
  // Jump to the end of the range.
  for (int i = 3; i < 65535; ++i) {
    r.shared->take_next_tunnel_id();
  }
  EXPECT_EQ(r.shared->take_next_tunnel_id(), 65535);
  EXPECT_EQ(r.shared->take_next_tunnel_id(), 1);
}

TEST(ExtrasState, ChatRingUnreadAndFocus) {
  Record r;
  for (int i = 0; i < 501; ++i) {
    r.shared->push_received_chat("m" + std::to_string(i));
  }
  r.shared->read([](const ExtrasState& s) {
    EXPECT_EQ(s.chat.entries.size(), 500u);
    EXPECT_EQ(s.chat.entries.front().text, "m1");
    EXPECT_EQ(s.chat.unread, 501u);
    EXPECT_EQ(s.chat.preview, "m500");
    return 0;
  });
  r.shared->set_chat_window_focused(true);
  r.shared->push_received_chat("seen");
  r.shared->push_chat_overflow_notice();
  r.shared->read([](const ExtrasState& s) {
    EXPECT_EQ(s.chat.unread, 0u);
    EXPECT_FALSE(s.chat.preview);
    EXPECT_EQ(s.chat.entries.back().kind, ChatEntryKind::Notice);
    EXPECT_EQ(s.chat.entries.back().text, "Çok fazla mesaj geldi; bazıları gösterilmedi.");
    return 0;
  });
}

TEST(ExtrasState, ChatComposerCheck) {
  Record r;
  EXPECT_EQ(r.shared->check_chat_message("hi"), ChatSendCheck::Unavailable);
  r.shared->set_viewer_features({true, false, false});
  EXPECT_EQ(r.shared->check_chat_message(" \r\n "), ChatSendCheck::Empty);
  EXPECT_EQ(r.shared->check_chat_message(std::string(4097, 'a')), ChatSendCheck::TooLong);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(r.shared->check_chat_message(" a\r\nb "), ChatSendCheck::Queued);
  }
  EXPECT_EQ(r.shared->check_chat_message("eleventh"), ChatSendCheck::TooFast);
  r.clock.advance(10s);
  EXPECT_EQ(r.shared->check_chat_message("later"), ChatSendCheck::Queued);
  const auto requests = r.shared->take_viewer_requests();
  ASSERT_EQ(requests.chat.size(), 11u);
  EXPECT_EQ(requests.chat.front(), "a\nb");
  r.shared->read([](const ExtrasState& s) {
    EXPECT_EQ(s.chat.entries.size(), 11u);
    EXPECT_EQ(s.chat.entries.front().kind, ChatEntryKind::Sent);
    EXPECT_EQ(s.chat.unread, 0u);
    return 0;
  });
}

TEST(ExtrasState, RateWindowForgetsStampsOfTheWindowsAge) {
  base::ManualClock clock;
  RateWindow w(10s, 2);
  EXPECT_TRUE(w.allow(clock.mono_now()));
  clock.advance(5s);
  EXPECT_TRUE(w.allow(clock.mono_now()));
  EXPECT_FALSE(w.allow(clock.mono_now()));
  EXPECT_EQ(w.stamps.size(), 2u);  // a refusal records nothing
  clock.advance(5s);               // the first stamp is now exactly 10 s old
  EXPECT_TRUE(w.allow(clock.mono_now()));
}

TEST(ExtrasState, ViewerTerminalStates) {
  Record r;
  r.shared->set_viewer_features({true, true, true});
  const auto size = r.shared->begin_terminal_open(ShellChoice::PowerShell);
  EXPECT_EQ(size, (std::pair<std::uint16_t, std::uint16_t>{100, 30}));
  // The user closed the terminal before the answer: it stays Idle.
  EXPECT_TRUE(r.shared->reset_terminal());
  r.shared->finish_terminal_open(TerminalStatus{TerminalStatus::Open, {}});
  EXPECT_EQ(r.shared->read([](const ExtrasState& s) { return s.terminal_status.kind; }),
            TerminalStatus::Idle);
  EXPECT_FALSE(r.shared->reset_terminal());

  r.shared->begin_terminal_open(ShellChoice::Default);
  r.shared->finish_terminal_open(TerminalStatus{TerminalStatus::Open, {}});
  r.shared->push_terminal_input("queued");
  r.shared->set_viewer_features({true, true, true});  // a new peer connection
  r.shared->read([](const ExtrasState& s) {
    EXPECT_EQ(s.terminal_status,
              TerminalStatus::closed("Bağlantı yenilendi; terminali yeniden açın."));
    EXPECT_TRUE(s.terminal_commands.empty());
    return 0;
  });
  r.shared->mark_remote_shell_closed();
  EXPECT_EQ(r.shared->read([](const ExtrasState& s) { return s.terminal_status.reason; }),
            "Uzak kabuk kapandı.");

  // A tiny screen still asks for at least 10 x 3.
  r.shared->resize_terminal(4, 1);
  EXPECT_EQ(r.shared->begin_terminal_open(ShellChoice::Default),
            (std::pair<std::uint16_t, std::uint16_t>{10, 3}));
  r.shared->viewer_link_lost();
  r.shared->read([](const ExtrasState& s) {
    EXPECT_EQ(s.terminal_status.reason, "Bağlantı koptu.");
    EXPECT_EQ(s.chat_enabled + s.terminal_enabled + s.tunnel_enabled, 0);
    return 0;
  });
}

// The terminal tab asks with every frame: only a new size wakes the owner
// (the session loop), the same size asked again leaves it asleep.
TEST(ExtrasState, ResizeCommandsAreQueuedOnceAndOnlyForANewSize) {
  Record r;
  int wakes = 0;
  r.shared->set_owner_wake([&] { ++wakes; });
  r.shared->push_terminal_resize(100, 30);  // the current size
  r.shared->push_terminal_resize(120, 40);
  r.shared->push_terminal_resize(120, 40);
  r.shared->push_terminal_resize(80, 24);
  EXPECT_EQ(r.shared->take_viewer_requests().terminal.size(), 2u);
  EXPECT_EQ(wakes, 2);
  r.shared->push_terminal_input("a");
  EXPECT_EQ(wakes, 3);
}

TEST(ExtrasState, HostRequestsAndSessionEnd) {
  Record r;
  r.shared->set_host_features({true, true, true}, true, true);
  r.shared->push_terminal_input("ignored on the host");
  r.shared->push_terminal_close_command();
  auto requests = r.shared->take_host_requests(true, false);
  EXPECT_TRUE(requests.close_terminal);
  EXPECT_TRUE(requests.permissions_changed);
  requests = r.shared->take_host_requests(true, true);
  EXPECT_FALSE(requests.close_terminal);
  EXPECT_FALSE(requests.permissions_changed);

  r.shared->mark_terminal_open(ShellChoice::Default, "sh");
  r.shared->push_pending_request("db", 3, 5432);
  r.shared->add_approved_tunnel("db", 4, 5432);
  EXPECT_TRUE(r.shared->is_destination_approved("db", 5432));
  EXPECT_FALSE(r.shared->is_destination_approved("DB", 5432));  // exact bytes
  r.shared->host_session_ended();
  r.shared->read([](const ExtrasState& s) {
    EXPECT_EQ(s.terminal_status, TerminalStatus::closed("Bağlantı sona erdi."));
    EXPECT_FALSE(s.terminal_opened_at);
    EXPECT_TRUE(s.tunnels.empty());
    EXPECT_TRUE(s.pending_requests.empty());
    EXPECT_EQ(s.approved_destinations.size(), 1u);  // approvals last for the session
    return 0;
  });
}

TEST(ExtrasState, HostTunnelBookkeeping) {
  Record r;
  r.shared->push_pending_request("a", 1, 80);
  r.shared->push_pending_request("b", 2, 81);
  r.shared->answer_tunnel_request(1, true);
  r.shared->answer_tunnel_request(2, false);
  r.shared->close_forward(7);
  r.shared->drop_tunnel_approvals();
  auto d = r.shared->take_tunnel_decisions();
  ASSERT_EQ(d.answers.size(), 1u);  // the approval was dropped, the refusal stays
  EXPECT_EQ(d.answers[0].id, 2);
  EXPECT_EQ(d.closed, std::vector<std::uint16_t>{7});
  EXPECT_EQ(r.shared->take_pending_request(1)->host, "a");
  EXPECT_FALSE(r.shared->take_pending_request(1));
  r.shared->add_approved_tunnel("b", 2, 81);
  r.shared->add_approved_tunnel("b", 2, 81);  // replaces the entry of that id
  EXPECT_EQ(r.shared->tunnel_ids(), std::vector<std::uint16_t>{2});
  EXPECT_FALSE(r.shared->tunnel_counters_differ({{2, 0, 0, 0}}));
  EXPECT_TRUE(r.shared->tunnel_counters_differ({{2, 1, 0, 0}}));
  EXPECT_FALSE(r.shared->tunnel_counters_differ({{9, 1, 0, 0}}));
  r.shared->forget_tunnel(2);
  EXPECT_TRUE(r.shared->tunnel_ids().empty());
}

TEST(ExtrasState, ViewerTunnelStatesAcrossAReconnection) {
  Record r;
  for (auto kind :
       {TunnelStatus::Waiting, TunnelStatus::Active, TunnelStatus::Refused, TunnelStatus::Failed}) {
    TunnelEntry e;
    e.id = r.shared->take_next_tunnel_id();
    e.status.kind = kind;
    e.host = "h";
    e.target_port = 22;
    r.shared->add_tunnel(e);
  }
  r.shared->update_tunnel_counters({{2, 3, 10, 20}});
  r.shared->suspend_tunnels();
  EXPECT_TRUE(r.shared->active_tunnel_ids().empty());
  std::deque<ExtrasMessage> out;
  r.shared->reannounce_tunnels(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<TunnelOpen>(out[0]), (TunnelOpen{1, 22, "h"}));
  EXPECT_EQ(std::get<TunnelOpen>(out[1]), (TunnelOpen{2, 22, "h"}));
  r.shared->read([](const ExtrasState& s) {
    EXPECT_EQ(s.tunnels[1].connections, 0u);
    EXPECT_EQ(s.tunnels[1].bytes_sent, 10u);
    return 0;
  });
  EXPECT_TRUE(r.shared->remove_active_tunnel(1));
  EXPECT_FALSE(r.shared->remove_active_tunnel(3));  // Refused
  r.shared->mark_tunnel_closed_by_peer(2);
  EXPECT_EQ(r.shared->read([](const ExtrasState& s) { return s.tunnels[0].status; }),
            (TunnelStatus{TunnelStatus::Refused, "Karşı taraf kapattı"}));
}

TEST(ExtrasState, OfferedTools) {
  Record r;
  r.shared->set_session_grants("h", true, true);
  EXPECT_EQ(r.shared->session_tools_offered(), 0u);
  r.shared->set_viewer_features({true, true, false});
  EXPECT_EQ(r.shared->session_tools_offered(), 0x101u);
  r.shared->set_viewer_features({false, true, true});
  EXPECT_EQ(r.shared->session_tools_offered(), 0x10100u);
  EXPECT_EQ(shell_choice_label(0), "Varsayılan kabuk");
  EXPECT_EQ(shell_choice_label(1), "Komut İstemi (cmd.exe)");
  EXPECT_EQ(shell_choice_label(2), "PowerShell");
  EXPECT_EQ(shell_choice_label(7), "PowerShell");
}

}  // namespace
}  // namespace ostrel::session_extras
