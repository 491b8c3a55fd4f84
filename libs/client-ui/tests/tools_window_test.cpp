// The session tools window in headless frames against real extras records:
// the terminal tab's typing, control keys, start, screen text, copy and
// repaint; the forwarding tab's form and rows; the supported computer's card
// with its consent, terminal and forward closes; and the shell's window
// opened and closed by request, its state dropped with the session.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "../src/pages/panes/session_panes.hpp"
#include "../src/shell/client_app.hpp"
#include "../src/shell/session_windows.hpp"
#include "../src/shell/workspace.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/state.hpp"

namespace ostrel::client_ui {
namespace {

namespace se = session_extras;
using test::FrameHarness;
using tools::SessionToolsUi;
using tools::ToolsTab;

std::shared_ptr<se::ExtrasShared> viewer_extras(bool terminal, bool tunnel) {
  auto extras = se::ExtrasShared::create();
  extras->set_viewer_features({true, terminal, tunnel});
  extras->set_session_grants("Host PC", terminal, tunnel);
  return extras;
}

void open_shell(se::ExtrasShared& extras) {
  (void)extras.begin_terminal_open(se::ShellChoice::Default);
  extras.finish_terminal_open(se::TerminalStatus{se::TerminalStatus::Open, {}});
}

// The terminal bytes the window queued since the last call.
std::string queued_input(se::ExtrasShared& extras) {
  std::string bytes;
  for (auto& c : extras.take_viewer_requests().terminal) {
    if (auto* input = std::get_if<se::TerminalInputCommand>(&c)) {
      bytes += input->bytes;
    }
  }
  return bytes;
}

std::vector<se::TerminalCommand> queued_terminal(se::ExtrasShared& extras) {
  return extras.take_viewer_requests().terminal;
}

class ToolsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    h.strict_layout(true);
  }

  FrameHarness::Body window_body(se::ExtrasShared& extras) {
    return FrameHarness::as_panel([&](ui::Ui& ui) {
      closed = tools::session_tools_window_body(ui, tools, extras) || closed;
    });
  }

  FrameHarness h{{900, 600}};
  SessionToolsUi tools;
  bool closed = false;
};

TEST_F(ToolsWindow, TypingEchoOkAndEnterQueuesTheLineForTheShell) {
  auto extras = viewer_extras(true, true);
  open_shell(*extras);
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  ASSERT_TRUE(tools.terminal_focus);
  const auto body = window_body(*extras);
  h.frame(body);
  (void)queued_terminal(*extras);  // the first frame's resize
  h.frame(body, {ui::event::Text{"echo ok"}});
  h.key(ui::Key::Enter, body);
  EXPECT_EQ(queued_input(*extras), "echo ok\r");
}

TEST_F(ToolsWindow, ControlKeysGiveTheirBytesOnce) {
  struct Case {
    std::vector<ui::Event> events;
    std::string bytes;
  };
  const ui::Modifiers ctrl{.ctrl = true, .command = true};
  const ui::Modifiers altgr{.alt = true, .ctrl = true};
  const std::vector<Case> cases = {
      // Ctrl+C raises the copy command and its key press: one 0x03.
      {{ui::event::Copy{}, ui::test::Headless::key(ui::Key::C, true, ctrl)}, "\x03"},
      {{ui::test::Headless::key(ui::Key::D, true, ctrl)}, "\x04"},
      {{ui::test::Headless::key(ui::Key::ArrowUp, true)}, "\x1b[A"},
      {{ui::test::Headless::key(ui::Key::F5, true)}, "\x1b[15~"},
      // A paste while the shell asked for bracketed paste: wrapped, and the
      // end marker inside the text removed.
      {{ui::event::Paste{"a\x1b[201~b"}}, "\x1b[200~ab\x1b[201~"},
      // AltGr text arrives as text, its key press sends nothing.
      {{ui::test::Headless::key(ui::Key::Q, true, altgr), ui::event::Text{"@"}}, "@"},
  };
  auto extras = viewer_extras(true, false);
  open_shell(*extras);
  (void)extras->feed_terminal_output("\x1b[?2004h");
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  const auto body = window_body(*extras);
  h.frame(body);
  (void)queued_terminal(*extras);
  for (const auto& c : cases) {
    h.frame(body, c.events);
    h.frame(body);
    EXPECT_EQ(queued_input(*extras), c.bytes);
  }
}

// Tab and Enter typed into the screen go to the shell only: they neither move
// the toolkit's focus onto a header button nor press it.
TEST_F(ToolsWindow, TabAndEnterInTheScreenPressNoButton) {
  auto extras = viewer_extras(true, false);
  open_shell(*extras);
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  const auto body = window_body(*extras);
  h.frame(body);
  (void)queued_terminal(*extras);
  for (int i = 0; i < 6; ++i) {
    h.key(ui::Key::Tab, body);
    h.key(ui::Key::Enter, body);
    h.key(ui::Key::Space, body);
  }
  EXPECT_FALSE(closed);
  EXPECT_TRUE(tools.terminal_shown);
  bool close_sent = false;
  std::string bytes;
  for (const auto& c : queued_terminal(*extras)) {
    close_sent = close_sent || std::holds_alternative<se::TerminalCloseCommand>(c);
    if (const auto* input = std::get_if<se::TerminalInputCommand>(&c)) {
      bytes += input->bytes;
    }
  }
  EXPECT_FALSE(close_sent);
  EXPECT_EQ(bytes.substr(0, 2), "\t\r");
}

TEST_F(ToolsWindow, KeysReachNoShellWithoutFocusOrWhileNoneRuns) {
  auto extras = viewer_extras(true, false);
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  const auto body = window_body(*extras);
  h.frame(body);
  h.frame(body, {ui::event::Text{"ls"}});  // Ready: nothing runs
  EXPECT_EQ(queued_input(*extras), "");
  open_shell(*extras);
  tools.terminal_focus = false;
  h.frame(body, {ui::event::Text{"ls"}});
  EXPECT_EQ(queued_input(*extras), "");
}

TEST_F(ToolsWindow, StartQueuesTheChosenShellAndTakesTheKeyboard) {
  auto extras = viewer_extras(true, false);
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  tools.terminal_focus = false;
  tools.shell_choice = 2;
  const auto body = window_body(*extras);
  ASSERT_TRUE(h.click("Başlat", body));
  bool opened = false;
  for (const auto& c : queued_terminal(*extras)) {
    if (const auto* open = std::get_if<se::TerminalOpenCommand>(&c)) {
      EXPECT_EQ(open->shell, se::ShellChoice::PowerShell);
      opened = true;
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_TRUE(tools.terminal_focus);
  // A Mac always starts its user's own shell.
  tools.remote_is_mac = true;
  ASSERT_TRUE(h.click("Başlat", body));
  for (const auto& c : queued_terminal(*extras)) {
    if (const auto* open = std::get_if<se::TerminalOpenCommand>(&c)) {
      EXPECT_EQ(open->shell, se::ShellChoice::Default);
    }
  }
  EXPECT_EQ(tools.shell_choice, 0);
}

TEST_F(ToolsWindow, ScreenTextIsDescribedCopiedAndRepaintedWhileActive) {
  auto extras = viewer_extras(true, false);
  open_shell(*extras);
  (void)extras->feed_terminal_output("$ echo ok\r\nok\r\n$ ");
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  const auto body = window_body(*extras);
  h.frame(body);
  const auto screen = h.find("Terminal", ui::WidgetType::Other);
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(screen->info.current_text_value.value_or(""), "$ echo ok\nok\n$");
  const auto delay = h.last().viewport_output.at(ui::root_viewport_id()).repaint_delay;
  ASSERT_TRUE(delay.has_value());
  EXPECT_LE(*delay, 0.034);

  const auto copy_button = h.find("Ekrandaki metni kopyala");
  ASSERT_TRUE(copy_button.has_value());
  const ui::Pos2 at = copy_button->rect.center();
  bool copied = false;
  for (const auto& e : {ui::test::Headless::move(at), ui::test::Headless::press(at),
                        ui::test::Headless::release(at)}) {
    for (const auto& c : h.frame(body, {e}).platform_output.commands) {
      if (const auto* copy = std::get_if<ui::command::CopyText>(&c)) {
        EXPECT_EQ(copy->text, "$ echo ok\nok\n$");
        copied = true;
      }
    }
  }
  EXPECT_TRUE(copied);
  EXPECT_EQ(queued_input(*extras), "");  // nothing went to the peer

  ASSERT_TRUE(h.click("Kabuğu sonlandır", body));
  bool close_sent = false;
  for (const auto& c : queued_terminal(*extras)) {
    close_sent = close_sent || std::holds_alternative<se::TerminalCloseCommand>(c);
  }
  EXPECT_TRUE(close_sent);
}

TEST_F(ToolsWindow, ResizeFollowsTheScreenRect) {
  auto extras = viewer_extras(true, false);
  open_shell(*extras);
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  h.frame(window_body(*extras));
  bool resized = false;
  for (const auto& c : queued_terminal(*extras)) {
    if (const auto* r = std::get_if<se::TerminalResizeCommand>(&c)) {
      EXPECT_GE(r->cols, 10);
      EXPECT_LE(r->cols, 500);
      EXPECT_GE(r->rows, 3);
      EXPECT_FALSE(r->cols == 100 && r->rows == 30);
      resized = true;
    }
  }
  EXPECT_TRUE(resized);
}

TEST_F(ToolsWindow, AClosedShellShowsItsReasonAndStartsAgainWithoutRepaints) {
  auto extras = viewer_extras(true, false);
  open_shell(*extras);
  extras->mark_remote_shell_closed();
  const std::string reason =
      extras->read([](const se::ExtrasState& s) { return s.terminal_status.reason; });
  ASSERT_FALSE(reason.empty());
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  const auto body = window_body(*extras);
  h.frame(body);
  EXPECT_TRUE(h.find(i18n::tr_composite(reason)).has_value());
  EXPECT_TRUE(h.find("Kapandı").has_value());
  EXPECT_FALSE(h.find("Kabuğu sonlandır").has_value());
  // Without a running shell the screen asks for no frames of its own.
  h.frame(body);
  const auto delay = h.last().viewport_output.at(ui::root_viewport_id()).repaint_delay;
  EXPECT_TRUE(!delay.has_value() || *delay > 0.034);
  ASSERT_TRUE(h.click("Başlat", body));
  bool opened = false;
  for (const auto& c : queued_terminal(*extras)) {
    opened = opened || std::holds_alternative<se::TerminalOpenCommand>(c);
  }
  EXPECT_TRUE(opened);
}

TEST_F(ToolsWindow, TheGridStaysWithinItsLimits) {
  struct Case {
    ui::Vec2 window;
    std::uint16_t min_cols, max_cols, min_rows, max_rows;
  };
  for (const Case c : {Case{{60, 60}, 10, 40, 3, 3}, Case{{6000, 6000}, 500, 500, 300, 300}}) {
    FrameHarness small(c.window);
    // 60 x 60 lies far below the tools window's minimum size (420 x 300): the
    // grid's limits are what is tested there, not a layout a person sees.
    small.strict_layout(false);
    auto extras = viewer_extras(true, false);
    open_shell(*extras);
    SessionToolsUi ui_state;
    tools::show_tools_tab(ui_state, ToolsTab::Terminal);
    small.frame(FrameHarness::as_panel(
        [&](ui::Ui& ui) { (void)tools::session_tools_window_body(ui, ui_state, *extras); }));
    bool resized = false;
    for (const auto& cmd : queued_terminal(*extras)) {
      if (const auto* r = std::get_if<se::TerminalResizeCommand>(&cmd)) {
        EXPECT_GE(r->cols, c.min_cols);
        EXPECT_LE(r->cols, c.max_cols);
        EXPECT_GE(r->rows, c.min_rows);
        EXPECT_LE(r->rows, c.max_rows);
        resized = true;
      }
    }
    EXPECT_TRUE(resized) << c.window.x;
  }
}

TEST_F(ToolsWindow, HeaderCloseAsksToCloseTheWindow) {
  auto extras = viewer_extras(true, false);
  tools::show_tools_tab(tools, ToolsTab::Terminal);
  ASSERT_TRUE(h.click("Pencereyi kapat", window_body(*extras)));
  EXPECT_TRUE(closed);
}

TEST_F(ToolsWindow, ForwardFormQueuesAForwardAndKeepsTheAddress) {
  auto extras = viewer_extras(false, true);
  tools::show_tools_tab(tools, ToolsTab::Forwards);
  const auto body = window_body(*extras);
  // The fields are described by their hints.
  ASSERT_TRUE(h.type_into("8080", " 8080 ", body));
  ASSERT_TRUE(h.type_into("127.0.0.1", "db.local", body));
  ASSERT_TRUE(h.type_into("80", "+5432", body));
  ASSERT_TRUE(h.click("Yönlendirme ekle", body));
  const auto tunnels = extras->take_viewer_requests().tunnels;
  ASSERT_EQ(tunnels.size(), 1u);
  const auto* open = std::get_if<se::TunnelOpenCommand>(&tunnels[0]);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->host, "db.local");
  EXPECT_EQ(open->local_port, 8080);
  EXPECT_EQ(open->target_port, 5432);
  EXPECT_EQ(tools.form.local_port_text, "");
  EXPECT_EQ(tools.form.target_port_text, "");
  EXPECT_EQ(tools.form.target_host_text, "db.local");
  EXPECT_FALSE(tools.form.forward_error.has_value());
}

TEST_F(ToolsWindow, RefusedForwardShowsItsTextAndQueuesNothing) {
  auto extras = viewer_extras(false, true);
  tools::show_tools_tab(tools, ToolsTab::Forwards);
  const auto body = window_body(*extras);
  ASSERT_TRUE(h.type_into("8080", "8080", body));
  ASSERT_TRUE(h.click("Yönlendirme ekle", body));
  h.frame(body);
  EXPECT_TRUE(h.find("Port 1–65535 arasında olmalı.").has_value());
  EXPECT_EQ(tools.form.local_port_text, "8080");
  EXPECT_TRUE(extras->take_viewer_requests().tunnels.empty());
}

TEST_F(ToolsWindow, ForwardRowsShowTheirStateAndCloseByTunnelId) {
  auto extras = viewer_extras(false, true);
  se::TunnelEntry active;
  active.status = {se::TunnelStatus::Active, {}};
  active.host = "db.local";
  active.id = 7;
  active.local_port = 15432;
  active.target_port = 5432;
  extras->add_tunnel(active);
  extras->update_tunnel_counters({{7, 2, 1536, 1023}});
  se::TunnelEntry waiting;
  waiting.host = "127.0.0.1";
  waiting.id = 9;
  waiting.local_port = 8080;
  waiting.target_port = 80;
  extras->add_tunnel(waiting);
  tools::show_tools_tab(tools, ToolsTab::Forwards);
  const auto body = window_body(*extras);
  h.frame(body);
  EXPECT_TRUE(h.find("127.0.0.1:15432  →  db.local:5432").has_value());
  EXPECT_TRUE(h.find("2 bağlantı · ↑ 1,5 KB · ↓ 1023 B").has_value());
  EXPECT_TRUE(h.find("Onay bekleniyor").has_value());
  EXPECT_TRUE(h.find("Uzak taraf hedefi onaylamalı").has_value());

  // The second row's remove button (a waiting forward closes the same way).
  std::vector<ui::AccessNode> removes;
  for (const auto& n : h.last().platform_output.accessibility) {
    if (n.info.label == "Yönlendirmeyi kaldır") {
      removes.push_back(n);
    }
  }
  ASSERT_EQ(removes.size(), 2u);
  h.click_at(removes[1].rect.center(), body);
  const auto tunnels = extras->take_viewer_requests().tunnels;
  ASSERT_EQ(tunnels.size(), 1u);
  const auto* close = std::get_if<se::TunnelCloseCommand>(&tunnels[0]);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->id, 9);
}

class HostCard : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    extras->set_host_features({true, true, true}, true, true);
    h.strict_layout(true);
  }
  FrameHarness::Body body() {
    return FrameHarness::as_panel([this](ui::Ui& ui) { tools::host_tools_card(ui, *extras); });
  }
  FrameHarness h;
  std::shared_ptr<se::ExtrasShared> extras = se::ExtrasShared::create();
};

TEST_F(HostCard, NothingToShowDrawsNoCard) {
  h.frame(body());
  EXPECT_FALSE(h.find("İzin Ver").has_value());
  EXPECT_FALSE(h.find("Terminali kapat").has_value());
  EXPECT_FALSE(h.find("Yönlendirmeyi kapat").has_value());
}

TEST_F(HostCard, ConsentAnswersTheRequestById) {
  struct Case {
    const char* button;
    std::uint8_t approve;
  };
  for (const Case c : {Case{"İzin Ver", 1}, Case{"Reddet", 0}}) {
    extras->push_pending_request("db.local", 3, 5432);
    h.frame(body());
    EXPECT_TRUE(h.find("Destekçi bu bilgisayar üzerinden db.local:5432 adresine bağlanmak istiyor.")
                    .has_value());
    ASSERT_TRUE(h.click(c.button, body()));
    const auto decisions = extras->take_tunnel_decisions();
    ASSERT_EQ(decisions.answers.size(), 1u) << c.button;
    EXPECT_EQ(decisions.answers[0].id, 3);
    EXPECT_EQ(decisions.answers[0].approve, c.approve);
    (void)extras->take_pending_request(3);
  }
}

TEST_F(HostCard, ForwardClosesByTunnelIdAndTerminalCloses) {
  extras->add_approved_tunnel("db.local", 4, 5432);
  extras->mark_terminal_open(se::ShellChoice::PowerShell, "");
  h.frame(body());
  EXPECT_TRUE(h.find("db.local:5432").has_value());
  EXPECT_TRUE(h.find("Uzak terminal açık · PowerShell").has_value());
  ASSERT_TRUE(h.click("Yönlendirmeyi kapat", body()));
  const auto decisions = extras->take_tunnel_decisions();
  ASSERT_EQ(decisions.closed.size(), 1u);
  EXPECT_EQ(decisions.closed[0], 4);
  ASSERT_TRUE(h.click("Terminali kapat", body()));
  EXPECT_TRUE(extras->take_host_requests(true, true).close_terminal);
}

// In the main window's column with its scroll bar (a tall banner above the
// card), a question with a long target keeps its text and both answers
// inside the column's room, in every language's labels: in one row where
// they fit (Turkish, English), one under the other where they do not.
TEST_F(HostCard, AQuestionFitsTheColumnWithItsScrollBar) {
  extras->push_pending_request("muhasebe-sunucusu.ornek-sirket.local", 3, 5432);
  for (std::size_t l = 0; l < i18n::kLanguageCount; ++l) {
    const auto language = static_cast<i18n::Language>(l);
    i18n::set_ui_language(language);
    FrameHarness column;
    // The rail's labels in the other languages are not this card's: the
    // column's reports are looked at below.
    column.strict_layout(language == i18n::Language::Turkish);
    const FrameHarness::Body body = column.as_column([this](ui::Ui& ui) {
      ui.add_space(800.0f);
      tools::host_tools_card(ui, *extras);
    });
    for (int i = 0; i < 3; ++i) {
      column.frame(body);
    }
    const auto allow = column.find(i18n::tr("İzin Ver"), ui::WidgetType::Button);
    const auto deny = column.find(i18n::tr("Reddet"), ui::WidgetType::Button);
    ASSERT_TRUE(allow && deny) << l;
    if (language == i18n::Language::Turkish || language == i18n::Language::English) {
      EXPECT_NEAR(allow->rect.min.y, deny->rect.min.y, 1.0f) << l;
    }
    // The column's scroll area is 268 wide at 16, 12 of it the bar's.
    EXPECT_LE(std::max(allow->rect.max.x, deny->rect.max.x), 16.0f + 256.0f) << l;
    for (const auto& [window, report] : column.layout_report_items()) {
      EXPECT_GT(report.rect.min.x, 300.0f) << l << ": " << report.describe();
    }
  }
  i18n::set_ui_language(i18n::Language::Turkish);
}

// Below a tall column (the session banner) a new question is scrolled into
// view once; the person may scroll away from it afterwards, and the next
// question is brought into view again.
TEST_F(HostCard, ANewQuestionIsScrolledIntoTheColumnsViewOnce) {
  FrameHarness small({300, 400});
  small.strict_layout(true);
  const FrameHarness::Body column = FrameHarness::as_panel([this](ui::Ui& ui) {
    ui::ScrollArea::vertical().id_salt("column").show(ui, [&](ui::Ui& s) {
      s.add_space(900.0f);
      tools::host_tools_card(s, *extras);
    });
  });
  const auto in_view = [&] {
    const auto allow = small.find("İzin Ver", ui::WidgetType::Button);
    return allow && allow->rect.min.y >= 0.0f && allow->rect.max.y <= 400.0f;
  };
  small.frame(column);
  extras->push_pending_request("db.local", 3, 5432);
  for (int i = 0; i < 3; ++i) {
    small.frame(column);
  }
  EXPECT_TRUE(in_view());
  // The person scrolls back up: the question stays where it was put.
  small.frame(column, {ui::test::Headless::move({150.0f, 200.0f})});
  for (int i = 0; i < 3; ++i) {
    small.frame(column, {ui::event::MouseWheel{ui::WheelUnit::Point, {0.0f, 2000.0f}, {}, {}}});
  }
  small.frame(column);
  EXPECT_FALSE(in_view());
  extras->push_pending_request("db.local", 4, 5433);
  for (int i = 0; i < 3; ++i) {
    small.frame(column);
  }
  const auto second = small.find(
      "Destekçi bu bilgisayar üzerinden db.local:5433 adresine "
      "bağlanmak istiyor.");
  ASSERT_TRUE(second);
  EXPECT_GE(second->rect.min.y, 0.0f);
  EXPECT_LE(second->rect.max.y, 400.0f);
}

// The card sits in the main window's column below the host's own cards.
TEST(HostCardInMainWindow, TheConsentIsAnsweredFromTheColumn) {
  i18n::set_ui_language(i18n::Language::Turkish);
  auto owned = std::make_unique<test::FakeBackend>();
  test::FakeBackend* backend = owned.get();
  backend->app.language = 0;
  backend->app.connection_code = "482915736";
  auto extras = se::ExtrasShared::create();
  extras->set_host_features({true, true, true}, true, true);
  extras->push_pending_request("printer.lan", 5, 631);
  backend->hosted_extras = extras;
  ClientApp app(std::move(owned), ClientAppSetup{});
  const FrameHarness::Body body = [&](ui::Context& ctx) { app.frame(ctx); };
  FrameHarness h;
  h.strict_layout(true);
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(h.find("Destekçi bu bilgisayar üzerinden printer.lan:631 adresine bağlanmak istiyor.")
                  .has_value());
  ASSERT_TRUE(h.click("İzin Ver", body, ui::WidgetType::Button));
  const auto decisions = extras->take_tunnel_decisions();
  ASSERT_EQ(decisions.answers.size(), 1u);
  EXPECT_EQ(decisions.answers[0].id, 5);
  EXPECT_EQ(decisions.answers[0].approve, 1);
}

class ShellToolsWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    h.strict_layout(true);
    h.ctx().set_embed_viewports(true);
    ViewerSessionInfo info;
    info.session = 7;
    info.peer_name = "Ayşe";
    info.phase = ViewerPhase::Connected;
    backend.viewer.sessions.push_back(info);
    backend.viewer_extras[7] = viewer_extras(true, true);
  }
  FrameHarness::Body body() {
    return [this](ui::Context& ctx) {
      const AppView app = backend.app;
      const ViewerView viewer = backend.viewer;
      WindowsFrame frame{app, viewer, backend, window, actions, commands, 0.0};
      ui::CentralPanel().show(ctx, [](ui::Ui&) {});
      show_tools_windows(ctx, frame);
    };
  }
  FrameHarness h;
  test::FakeBackend backend;
  MainWindowState window;
  AppActions actions;
  ViewerCommands commands;
};

TEST_F(ShellToolsWindows, ARequestOpensTheTabAndASecondClosesIt) {
  h.frame(body());
  EXPECT_FALSE(h.find("Başlat").has_value());
  tools::request_tools_window(h.ctx(), 7, ToolsTab::Terminal);
  h.frame(body());
  h.frame(body());
  EXPECT_TRUE(h.find("Başlat").has_value());
  EXPECT_EQ(tools::shown_tools_tab(h.ctx(), 7), ToolsTab::Terminal);

  tools::request_tools_window(h.ctx(), 7, ToolsTab::Forwards);
  h.frame(body());
  h.frame(body());
  EXPECT_TRUE(h.find("Yönlendirme ekle").has_value());
  EXPECT_EQ(tools::shown_tools_tab(h.ctx(), 7), ToolsTab::Forwards);

  tools::request_tools_window(h.ctx(), 7, ToolsTab::Forwards);
  h.frame(body());
  h.frame(body());
  EXPECT_FALSE(h.find("Yönlendirme ekle").has_value());
  EXPECT_FALSE(tools::shown_tools_tab(h.ctx(), 7).has_value());
}

// The tools window's forwarding tab at the window's minimum and default
// sizes: laid out soundly (strict check), the three captions on one line,
// the fields across the window.
TEST(ToolsWindowSizes, TheForwardingFormAtTheMinimumAndDefaultSizes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  for (const bool minimum : {true, false}) {
    SCOPED_TRACE(minimum ? "minimum" : "default");
    FrameHarness h;
    h.strict_layout(true);
    h.open_windows(minimum);
    test::FakeBackend backend;
    MainWindowState window;
    AppActions actions;
    ViewerCommands commands;
    ViewerSessionInfo info;
    info.session = 7;
    info.peer_name = "Çağlayan Şükrü Öztürk'ün Muhasebe Bilgisayarı İkinci Katta Ofis";
    info.phase = ViewerPhase::Connected;
    backend.viewer.sessions.push_back(info);
    backend.viewer_extras[7] = viewer_extras(true, true);
    const FrameHarness::Body body = [&](ui::Context& ctx) {
      const AppView app = backend.app;
      const ViewerView viewer = backend.viewer;
      WindowsFrame frame{app, viewer, backend, window, actions, commands, 0.0};
      ui::CentralPanel().show(ctx, [](ui::Ui&) {});
      show_tools_windows(ctx, frame);
    };
    tools::request_tools_window(h.ctx(), 7, ToolsTab::Forwards);
    for (int i = 0; i < 4; ++i) {
      h.frame(body);
    }
    ASSERT_EQ(h.window_titles().size(), 1u);
    const std::string title = h.window_titles()[0];
    const auto local = h.find_in_window(title, "Yerel port");
    const auto port = h.find_in_window(title, "Hedef port");
    ASSERT_TRUE(local && port);
    EXPECT_NEAR(local->rect.min.y, port->rect.min.y, 1.0f);
    float right = 0.0f;
    for (const auto& n : h.window_output(title)->platform_output.accessibility) {
      if (n.info.type == ui::WidgetType::TextEdit) {
        right = std::max(right, n.rect.max.x);
      }
    }
    EXPECT_GT(right, (minimum ? 420.0f : 760.0f) - 60.0f) << "the fields end at " << right;
  }
}

TEST_F(ShellToolsWindows, TheMenuEntriesFollowTheOfferedTools) {
  std::vector<std::string> drawn;
  const tools::MenuEntryDrawer entry = [&](ui::Ui& ui, Icon, std::string_view label,
                                           std::string_view, bool, bool) {
    drawn.emplace_back(label);
    return ui.button(label);
  };
  auto offered = viewer_extras(true, false);
  h.panel_frame([&](ui::Ui& ui) { (void)tools::session_tools_menu(ui, 7, offered.get(), entry); });
  EXPECT_EQ(drawn, std::vector<std::string>{"Terminal"});
  drawn.clear();
  h.panel_frame([&](ui::Ui& ui) { (void)tools::session_tools_menu(ui, 7, nullptr, entry); });
  EXPECT_TRUE(drawn.empty());
}

TEST_F(ShellToolsWindows, AnEndedSessionTakesItsWindowAway) {
  tools::request_tools_window(h.ctx(), 7, ToolsTab::Terminal);
  h.frame(body());
  h.frame(body());
  ASSERT_TRUE(h.find("Başlat").has_value());
  backend.viewer.sessions[0].phase = ViewerPhase::Ended;
  h.frame(body());
  h.frame(body());
  EXPECT_FALSE(h.find("Başlat").has_value());
  backend.viewer.sessions[0].phase = ViewerPhase::Connected;
  h.frame(body());
  EXPECT_FALSE(h.find("Başlat").has_value());  // the state went with the session
}

// The transfer pane's "Oturum araçları" card opens the session's tools
// window on the clicked tab.
TEST_F(ShellToolsWindows, TheTransferPaneCardOpensTheWindow) {
  file_transfer::TransfersView transfers;
  transfers.connected = true;
  backend.viewer.session_transfers = {{7, transfers}};
  WorkspaceState state;
  // The tools window in a pass of its own, as the window glue shows it.
  h.ctx().set_embed_viewports(false);
  h.open_windows();
  // The pane in the page area's scroll area, as the main window draws it.
  const FrameHarness::Body page = h.as_page([&](ui::Ui& ui) {
    const AppView app = backend.app;
    const ViewerView viewer = backend.viewer;
    WorkspaceFrame frame{app, viewer, backend, window, false, false, actions, commands};
    state.page = WorkspacePage::Transfer;
    draw_transfer_pane(ui, frame, state);
  });
  const FrameHarness::Body pane = [&](ui::Context& ctx) {
    page(ctx);
    const AppView app = backend.app;
    const ViewerView viewer = backend.viewer;
    WindowsFrame windows{app, viewer, backend, window, actions, commands, 0.0};
    show_tools_windows(ctx, windows);
  };
  h.frame(pane);
  // The card stands below the transfer panel: scrolled into view first.
  for (int i = 0; i < 10; ++i) {
    const auto tab = h.find("Port Yönlendirme", ui::WidgetType::Button);
    if (tab && tab->rect.max.y <= 736.0f) {
      break;
    }
    h.frame(pane, {ui::test::Headless::move({600.0f, 400.0f})});
    h.frame(pane, {ui::event::MouseWheel{ui::WheelUnit::Point, {0.0f, -300.0f}, {}, {}}});
    h.frame(pane);
  }
  EXPECT_TRUE(h.find("Terminal", ui::WidgetType::Button).has_value());
  ASSERT_TRUE(h.click("Port Yönlendirme", pane, ui::WidgetType::Button));
  h.frame(pane);
  h.frame(pane);
  ASSERT_EQ(h.window_titles().size(), 1u);
  EXPECT_TRUE(h.find_in_window(h.window_titles()[0], "Yönlendirme ekle").has_value());
  EXPECT_EQ(tools::shown_tools_tab(h.ctx(), 7), ToolsTab::Forwards);
  // The card's chat row asks for the session's chat.
  ASSERT_TRUE(h.click("Sohbeti aç", pane));
  const auto requests = take_session_window_requests(h.ctx());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].action, SessionWindowAction::Show);
  EXPECT_EQ(requests[0].window, SessionWindowKind::Chat);
  EXPECT_EQ(requests[0].session, (SessionKey{1, 7}));
}

}  // namespace
}  // namespace ostrel::client_ui
