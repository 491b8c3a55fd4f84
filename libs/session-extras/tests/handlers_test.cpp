// Chat and the remote terminal between a host handler and a viewer handler
// over an in-memory channel, and the drain pass that drives them.
#include <gtest/gtest.h>

#include "extras_fixture.hpp"

namespace ostrel::session_extras {
namespace {

using namespace std::chrono_literals;
using testing::ExtrasPair;

std::vector<ChatEntry> chat_of(const std::shared_ptr<ExtrasShared>& s) {
  return s->read([](const ExtrasState& st) {
    return std::vector<ChatEntry>(st.chat.entries.begin(), st.chat.entries.end());
  });
}

TEST(ExtrasChat, BothWaysWithTheLabelAndUsageOnce) {
  ExtrasPair p;
  p.connect();
  EXPECT_EQ(p.host_read([](const ExtrasState& s) { return s.peer_label; }), "Supporter");
  p.passes(1);  // the features arrive with the first pass
  EXPECT_EQ(p.viewer_state->check_chat_message(" hello\r\nthere "), ChatSendCheck::Queued);
  EXPECT_EQ(p.viewer_state->check_chat_message("again"), ChatSendCheck::Queued);
  p.passes(3);
  auto host_chat = chat_of(p.host_state);
  ASSERT_EQ(host_chat.size(), 2u);
  EXPECT_EQ(host_chat[0].text, "hello\nthere");
  EXPECT_EQ(host_chat[0].kind, ChatEntryKind::Received);
  EXPECT_EQ(p.host_read([](const ExtrasState& s) { return s.chat.unread; }), 2u);

  EXPECT_EQ(p.host_state->check_chat_message("reply"), ChatSendCheck::Queued);
  p.passes(3);
  auto viewer_chat = chat_of(p.viewer_state);
  ASSERT_EQ(viewer_chat.size(), 3u);
  EXPECT_EQ(viewer_chat[2].text, "reply");
  EXPECT_EQ(viewer_chat[2].kind, ChatEntryKind::Received);
  EXPECT_EQ(p.viewer_usage.count("chat_message", "sent"), 1);
  EXPECT_EQ(p.host_usage.count("chat_message", "received"), 1);
  EXPECT_EQ(p.host_usage.count("chat_message", "sent"), 1);
}

TEST(ExtrasChat, TheTwentyFirstMessageInTenSecondsGivesOneNotice) {
  ExtrasPair p;
  p.connect();
  p.passes(1);
  // The supporter's composer allows 10 in 10 s on the supporter's clock;
  // the host's clock stands still, so all 25 arrive within its window.
  for (int i = 0; i < 25; ++i) {
    if (i % 10 == 0 && i > 0) {
      p.viewer_clock.advance(10s);
    }
    ASSERT_EQ(p.viewer_state->check_chat_message("m" + std::to_string(i)), ChatSendCheck::Queued);
    p.passes(2);
  }
  auto chat = chat_of(p.host_state);
  ASSERT_EQ(chat.size(), 21u);
  EXPECT_EQ(chat[19].text, "m19");
  EXPECT_EQ(chat[20].kind, ChatEntryKind::Notice);
  EXPECT_EQ(chat[20].text, "Çok fazla mesaj geldi; bazıları gösterilmedi.");

  // Once the window has passed a message is stored again, and the next
  // overflow gives a new notice.
  p.host_clock.advance(10s);
  p.viewer_clock.advance(10s);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(p.viewer_state->check_chat_message("n" + std::to_string(i)), ChatSendCheck::Queued);
  }
  p.passes(3);
  EXPECT_EQ(chat_of(p.host_state).size(), 31u);
  EXPECT_TRUE(p.pass());
}

TEST(ExtrasChat, NotSentWithoutTheFeature) {
  ExtrasPair p;
  p.connect({false, true, true});
  p.passes(1);
  EXPECT_EQ(p.viewer_state->check_chat_message("x"), ChatSendCheck::Unavailable);
  p.passes(2);
  EXPECT_EQ(p.sent_count(ExtrasRole::Viewer, ExtrasKind::ChatText), 0);
}

TEST(ExtrasTerminal, OpenEchoRepliesAndResize) {
  ExtrasPair p;
  p.connect();
  p.passes(1);
  p.viewer_state->push_terminal_open(ShellChoice::Default);
  p.passes(3);
  EXPECT_EQ(p.viewer_terminal().kind, TerminalStatus::Open);
  EXPECT_EQ(p.host_terminal().kind, TerminalStatus::Open);
  EXPECT_TRUE(p.host_read([](const ExtrasState& s) { return s.terminal_opened_at.has_value(); }));
  ASSERT_EQ(p.shell->sizes.size(), 1u);
  EXPECT_EQ(p.shell->sizes[0], (std::pair<std::uint16_t, std::uint16_t>{100, 30}));
  // Both sides name the shell that was started.
  EXPECT_EQ(p.viewer_read([](const ExtrasState& s) { return s.screen.title(); }), "fakesh");
  EXPECT_EQ(p.host_read([](const ExtrasState& s) { return s.terminal_shell_name; }), "fakesh");

  p.viewer_state->push_terminal_input("echo hi\r");
  p.passes(3);
  EXPECT_EQ(p.shell->input, "echo hi\r");
  EXPECT_EQ(p.viewer_read([](const ExtrasState& s) { return s.screen.screen_text(); }), "echo hi");

  // A status query of the shell is answered by the supporter's screen (the
  // echoed CR left the cursor at the start of the row).
  p.shell->output = "\x1b[6n";
  p.passes(3);
  EXPECT_NE(p.shell->input.find("\x1b[1;1R"), std::string::npos);

  p.viewer_state->push_terminal_resize(120, 40);
  p.viewer_state->push_terminal_resize(2, 1);  // clamped to 10 x 3
  p.passes(2);
  EXPECT_EQ(p.shell->sizes.back(), (std::pair<std::uint16_t, std::uint16_t>{10, 3}));
  EXPECT_EQ(p.viewer_read([](const ExtrasState& s) { return s.screen.cols(); }), 10u);

  // A large paste travels in messages of at most 16,384 bytes.
  p.viewer_state->push_terminal_input(std::string(40000, 'p'));
  p.passes(3);
  EXPECT_EQ(p.shell->input.size(), 40000u + 8 + 6);
  EXPECT_GE(p.sent_count(ExtrasRole::Viewer, ExtrasKind::TerminalInput), 4);
  EXPECT_EQ(p.host_usage.count("remote_terminal", "opened"), 1);
  EXPECT_EQ(p.viewer_usage.count("remote_terminal", "opened"), 1);
}

TEST(ExtrasTerminal, RefusalsReachTheSupporter) {
  struct Case {
    const char* name;
    std::function<void(ExtrasPair&)> setup;
    const char* viewer_reason;
    const char* outcome;
    const char* host_reason = "";
  } cases[] = {
      {"not permitted", [](ExtrasPair& p) { p.gate->terminal = false; },
       "Karşı taraf terminal izni vermedi.", "not_permitted"},
      {"failed", [](ExtrasPair& p) { p.shell->fail_spawn = true; }, "Uzak kabuk başlatılamadı.",
       "failed"},
      {"root",
       [](ExtrasPair& p) {
         p.spawner = [](ShellChoice, std::uint16_t,
                        std::uint16_t) -> expected<std::unique_ptr<RemoteShell>, PtyError> {
           return make_unexpected(PtyError{PtyErrorKind::PermissionDenied, "root"});
         };
       },
       "Uzak kabuk başlatılamadı: ostrel uzak bilgisayarda yönetici (root) hesabıyla çalışıyor ve "
       "terminal bu haklarla açılmaz.",
       "failed",
       "Destekçinin istediği terminal açılmadı: ostrel bu bilgisayarda yönetici (root) hesabıyla "
       "çalışıyor ve terminal bu haklarla açılmaz. ostrel'i kendi hesabınızla başlatın."},
  };
  for (const auto& c : cases) {
    ExtrasPair p;
    c.setup(p);
    p.connect();
    p.passes(1);
    p.viewer_state->push_terminal_open(ShellChoice::CommandPrompt);
    p.passes(3);
    EXPECT_EQ(p.viewer_terminal(), TerminalStatus::closed(c.viewer_reason)) << c.name;
    EXPECT_EQ(p.host_usage.count("remote_terminal", c.outcome), 1) << c.name;
    EXPECT_EQ(p.viewer_usage.count("remote_terminal", "refused"), 1) << c.name;
    EXPECT_FALSE(p.host->shell_running()) << c.name;
    EXPECT_EQ(p.host_read([](const ExtrasState& s) { return s.terminal_refusal; }), c.host_reason)
        << c.name;
    // The reason's title is taken, not shown as the terminal's name.
    EXPECT_EQ(p.viewer_read([](const ExtrasState& s) { return s.screen.title(); }), "") << c.name;
  }
}

TEST(ExtrasTerminal, ASecondOpenIsBusyAndLeavesTheShell) {
  ExtrasPair p;
  p.connect();
  p.passes(1);
  p.viewer_state->push_terminal_open(ShellChoice::Default);
  p.passes(3);
  ASSERT_TRUE(p.shell->alive);
  p.viewer_state->push_terminal_open(ShellChoice::PowerShell);
  p.passes(3);
  EXPECT_EQ(p.viewer_terminal(), TerminalStatus::closed("Uzakta zaten bir terminal açık."));
  EXPECT_TRUE(p.shell->alive);
  EXPECT_EQ(p.shell->spawned, 1);
  EXPECT_EQ(p.host_usage.count("remote_terminal", "busy"), 1);
}

TEST(ExtrasTerminal, EveryWayOfClosing) {
  struct Case {
    const char* name;
    std::function<void(ExtrasPair&)> close;
    const char* host_reason;
    TerminalStatus viewer;
    bool close_from_host;
  } cases[] = {
      {"the supporter", [](ExtrasPair& p) { p.viewer_state->push_terminal_close_command(); },
       "Destekçi terminali kapattı.", TerminalStatus{}, false},
      {"the host's user", [](ExtrasPair& p) { p.host_state->push_terminal_close_command(); },
       "Terminali siz kapattınız.", TerminalStatus::closed("Uzak kabuk kapandı."), true},
      {"the right withdrawn", [](ExtrasPair& p) { p.gate->terminal = false; },
       "Terminal izni kapatıldı.", TerminalStatus::closed("Uzak kabuk kapandı."), true},
      {"the shell's exit", [](ExtrasPair& p) { p.viewer_state->push_terminal_input("exit\r"); },
       "Kabuk kapandı.", TerminalStatus::closed("Uzak kabuk kapandı."), true},
  };
  for (const auto& c : cases) {
    ExtrasPair p;
    p.connect();
    p.passes(1);
    p.viewer_state->push_terminal_open(ShellChoice::Default);
    p.passes(3);
    ASSERT_TRUE(p.shell->alive) << c.name;
    c.close(p);
    p.passes(4);
    EXPECT_FALSE(p.shell->alive) << c.name;
    EXPECT_EQ(p.host_terminal(), TerminalStatus::closed(c.host_reason)) << c.name;
    EXPECT_FALSE(
        p.host_read([](const ExtrasState& s) { return s.terminal_opened_at.has_value(); }));
    EXPECT_EQ(p.viewer_terminal(), c.viewer) << c.name;
    EXPECT_EQ(p.sent_count(ExtrasRole::Host, ExtrasKind::TerminalClose), c.close_from_host ? 1 : 0)
        << c.name;
    EXPECT_EQ(p.host_usage.count("remote_terminal", "closed"), 1) << c.name;
    EXPECT_TRUE(p.pass()) << c.name;
  }
}

TEST(ExtrasTerminal, AShellThatStopsReadingEndsTheTerminalNotTheSession) {
  ExtrasPair p;
  p.shell->backlog_after = 262144;
  p.connect();
  p.passes(1);
  p.viewer_state->push_terminal_open(ShellChoice::Default);
  p.passes(3);
  p.shell->echo = false;
  p.viewer_state->push_terminal_input(std::string(1 << 20, 'x'));
  ASSERT_TRUE(p.run_until([&] { return !p.shell->alive; }, 5s));
  EXPECT_EQ(p.host_terminal(),
            TerminalStatus::closed("Kabuk yazılanları okumuyor; terminal kapatıldı."));
  p.passes(70);  // the rest of the paste is dropped on arrival
  EXPECT_EQ(p.viewer_terminal(), TerminalStatus::closed("Uzak kabuk kapandı."));
  EXPECT_EQ(p.viewer_state->check_chat_message("still here?"), ChatSendCheck::Queued);
  p.passes(3);
  EXPECT_EQ(chat_of(p.host_state).back().text, "still here?");
  EXPECT_EQ(p.host_code, peer_code::kOk);
  EXPECT_EQ(p.viewer_code, peer_code::kOk);
}

TEST(ExtrasTerminal, CommandsWaitForTheFeatureAndTheRight) {
  ExtrasPair p(false);  // the session grants no terminal
  p.connect();
  p.passes(1);
  p.viewer_state->push_terminal_open(ShellChoice::Default);
  p.passes(2);
  EXPECT_EQ(p.sent_count(ExtrasRole::Viewer, ExtrasKind::TerminalOpen), 0);
  EXPECT_EQ(p.viewer_terminal().kind, TerminalStatus::Idle);
  // Input before the terminal is open is dropped.
  ExtrasPair q;
  q.connect();
  q.passes(1);
  q.viewer_state->push_terminal_input("early");
  q.viewer_state->push_terminal_open(ShellChoice::Default);
  q.viewer_state->push_terminal_input("while opening");
  q.passes(3);
  EXPECT_EQ(q.shell->input, "");
}

TEST(ExtrasTerminal, ANewConnectionClosesTheViewersTerminalAndTheOldShellEnds) {
  ExtrasPair p;
  p.connect();
  p.passes(1);
  p.viewer_state->push_terminal_open(ShellChoice::Default);
  p.passes(3);
  p.disconnect();
  EXPECT_FALSE(p.shell->alive);
  EXPECT_EQ(p.host_terminal(), TerminalStatus::closed("Bağlantı sona erdi."));
  EXPECT_EQ(p.viewer_terminal(), TerminalStatus::closed("Bağlantı koptu."));
  p.viewer_state->begin_terminal_open(ShellChoice::Default);  // as if reopened at once
  p.connect();
  p.passes(1);
  EXPECT_EQ(p.viewer_terminal(),
            TerminalStatus::closed("Bağlantı yenilendi; terminali yeniden açın."));
}

// ------------------------------------------------------------------ drain

// A channel that plays back a script and records what is sent.
class ScriptChannel final : public ExtrasChannel {
 public:
  bool connection_closed() const override { return closed; }
  bool channel_open() const override { return open; }
  ExtrasFeatures features() const override { return testing::kAllFeatures; }
  std::optional<ChannelEvent> next_received() override {
    if (incoming.empty()) {
      return std::nullopt;
    }
    auto e = std::move(incoming.front());
    incoming.pop_front();
    return e;
  }
  SendResult send(const ExtrasMessage& m) override {
    if (accept == 0) {
      return {SendResult::NotYet, peer_code::kOk};
    }
    if (fail_code) {
      return {SendResult::Failed, *fail_code};
    }
    --accept;
    written.push_back(m);
    return {SendResult::Written, peer_code::kOk};
  }

  bool closed = false;
  bool open = true;
  std::deque<ChannelEvent> incoming;
  int accept = 1000;
  std::optional<std::uint8_t> fail_code;
  std::vector<ExtrasMessage> written;
};

class ScriptHandler final : public ExtrasHandler {
 public:
  void on_features(ExtrasFeatures f) override {
    calls.push_back("features " + std::to_string(f.packed()));
  }
  int on_message(ExtrasMessage&& m) override {
    calls.push_back("message");
    return std::holds_alternative<TerminalOpenResult>(m) ? 1 : 0;
  }
  void pump() override { calls.push_back("pump"); }
  std::optional<ExtrasMessage> next_outgoing() override {
    if (outgoing.empty()) {
      return std::nullopt;
    }
    auto m = std::move(outgoing.front());
    outgoing.pop_front();
    return m;
  }
  std::vector<std::string> calls;
  std::deque<ExtrasMessage> outgoing;
};

TEST(ExtrasDrain, OnePassInOrderWithItsLimits) {
  ScriptChannel ch;
  ScriptHandler h;
  ExtrasDrainState st;
  ch.open = false;
  EXPECT_EQ(drain_extras_events(st, ch, h), peer_code::kOk);
  EXPECT_TRUE(h.calls.empty());  // nothing until the channel is open
  ch.open = true;
  for (int i = 0; i < 70; ++i) {
    ch.incoming.emplace_back(ExtrasMessage{TerminalClose{}});
    h.outgoing.emplace_back(TerminalClose{});
  }
  EXPECT_EQ(drain_extras_events(st, ch, h), peer_code::kOk);
  ASSERT_EQ(h.calls.size(), 66u);
  EXPECT_EQ(h.calls.front(), "features 65793");
  EXPECT_EQ(h.calls.back(), "pump");
  EXPECT_EQ(ch.incoming.size(), 6u);  // 64 a pass
  EXPECT_EQ(ch.written.size(), 64u);
  h.calls.clear();
  EXPECT_EQ(drain_extras_events(st, ch, h), peer_code::kOk);
  EXPECT_EQ(h.calls.size(), 7u);  // the features only once
  EXPECT_EQ(ch.written.size(), 70u);

  // A message that cannot be written yet is kept and goes first next time.
  h.outgoing.emplace_back(ChatText{"first"});
  h.outgoing.emplace_back(ChatText{"second"});
  ch.accept = 0;
  drain_extras_events(st, ch, h);
  ASSERT_TRUE(st.pending);
  EXPECT_EQ(std::get<ChatText>(*st.pending).text, "first");
  ch.accept = 1000;
  drain_extras_events(st, ch, h);
  EXPECT_EQ(std::get<ChatText>(ch.written[70]).text, "first");
  EXPECT_EQ(std::get<ChatText>(ch.written[71]).text, "second");
}

TEST(ExtrasDrain, FailuresEndTheConnection) {
  {
    ScriptChannel ch;
    ScriptHandler h;
    ExtrasDrainState st;
    ch.incoming.emplace_back(ChannelFailure{peer_code::kResources});
    EXPECT_EQ(drain_extras_events(st, ch, h), peer_code::kResources);
  }
  {
    ScriptChannel ch;
    ScriptHandler h;
    ExtrasDrainState st;
    ch.incoming.emplace_back(ExtrasMessage{TerminalOpenResult{0}});  // the handler says 1
    EXPECT_EQ(drain_extras_events(st, ch, h), peer_code::kBinding);
  }
  {
    ScriptChannel ch;
    ScriptHandler h;
    ExtrasDrainState st;
    ch.fail_code = peer_code::kHandshake;
    h.outgoing.emplace_back(TerminalClose{});
    EXPECT_EQ(drain_extras_events(st, ch, h), peer_code::kHandshake);
  }
  {
    ScriptChannel ch;
    ScriptHandler h;
    ExtrasDrainState st;
    ch.closed = true;
    EXPECT_EQ(drain_extras_events(st, ch, h), peer_code::kOk);
    EXPECT_TRUE(h.calls.empty());
  }
}

TEST(ExtrasLink, ChecksLikeAPeer) {
  MemoryExtrasLink link(testing::kAllFeatures);
  // A kind this side may not send fails before anything is written.
  EXPECT_EQ(link.viewer().send(TerminalOutput{"x"}).status, SendResult::Failed);
  EXPECT_EQ(link.viewer().send(TerminalOpen{0, 9, 30}).code, peer_code::kBinding);
  // The 513th waiting message ends the receiver's connection with code 10.
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(link.viewer().send(TerminalClose{}).status, SendResult::Written);
  }
  link.viewer().send(TerminalClose{});
  auto e = link.host().next_received();
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<ChannelFailure>(*e).code, peer_code::kResources);
  // The buffer limit holds messages back instead of failing.
  MemoryExtrasLink slow(testing::kAllFeatures);
  slow.set_buffer_limit(20000);
  EXPECT_EQ(slow.host().send(TerminalOutput{std::string(16384, 'a')}).status, SendResult::Written);
  EXPECT_EQ(slow.host().send(TerminalOutput{std::string(16384, 'a')}).status, SendResult::NotYet);
  // Without the feature the message is refused.
  MemoryExtrasLink chat_only({true, false, false});
  EXPECT_EQ(chat_only.viewer().send(TerminalClose{}).status, SendResult::Failed);
}

// A host that floods the viewer's terminal with status queries while the
// channel takes nothing: the answers waiting stay within their bound, and
// once the channel takes them the terminal answers again.
TEST(ExtrasHandlers, TheTerminalsWaitingRepliesAreBounded) {
  testing::ExtrasPair p;
  p.connect();
  std::string queries;
  while (queries.size() + 4 <= kPayloadMaxBytes) {
    queries += "\x1b[6n";
  }
  for (int i = 0; i < 200; ++i) {  // 3.2 MiB of queries
    ASSERT_EQ(p.viewer->on_message(TerminalOutput{queries}), 0);
    ASSERT_LE(p.viewer->waiting_terminal_replies(), kMaxWaitingTerminalReplies);
  }
  EXPECT_GT(p.viewer->waiting_terminal_replies(), kMaxWaitingTerminalReplies / 2);
  std::size_t reply_bytes = 0;
  while (auto m = p.viewer->next_outgoing()) {
    if (const auto* in = std::get_if<TerminalInput>(&*m)) {
      reply_bytes += in->bytes.size();
    }
  }
  EXPECT_LE(reply_bytes, kMaxWaitingTerminalReplies);
  EXPECT_EQ(p.viewer->waiting_terminal_replies(), 0u);
  ASSERT_EQ(p.viewer->on_message(TerminalOutput{"\x1b[5n"}), 0);
  EXPECT_EQ(p.viewer->waiting_terminal_replies(), 4u);
  auto m = p.viewer->next_outgoing();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<TerminalInput>(*m).bytes, "\x1b[0n");
  EXPECT_EQ(p.viewer->waiting_terminal_replies(), 0u);
}

TEST(ExtrasHandlers, KindsOfTheOtherDirectionAreViolations) {
  testing::ExtrasPair p;
  p.connect();
  EXPECT_EQ(p.host->on_message(TerminalOutput{"x"}), 1);
  EXPECT_EQ(p.host->on_message(TunnelOpenResult{1, 0}), 1);
  EXPECT_EQ(p.viewer->on_message(TerminalOpen{0, 80, 24}), 1);
  EXPECT_EQ(p.viewer->on_message(StreamOpen{1, 1}), 1);
  // Unknown ids are not.
  EXPECT_EQ(p.host->on_message(StreamData{77, "x"}), 0);
  EXPECT_EQ(p.viewer->on_message(StreamCredit{77, 5}), 0);
  EXPECT_EQ(p.viewer->on_message(TunnelClose{77}), 0);
}

}  // namespace
}  // namespace ostrel::session_extras
