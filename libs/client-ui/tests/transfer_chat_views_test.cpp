// The transfer and chat panes and windows against the recording fake
// backend, in headless frames: the transfer buttons' commands in order, the
// drop of files, the pop-out and take-back of the session windows, the
// windows of an ended session, the chat composer's send rules and the
// notice of a new message while the program is out of sight.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../src/pages/panes/session_panes.hpp"
#include "../src/shell/prompt_windows.hpp"
#include "../src/shell/session_windows.hpp"
#include "../src/shell/shell_frame.hpp"
#include "../src/shell/workspace.hpp"
#include "draw_colours.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/windows/chat/chat_body.hpp"
#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui {
namespace {

using namespace std::chrono_literals;
namespace ft = file_transfer;
namespace se = session_extras;

// The fake with session-tools records to hand out.
class ViewsFake : public test::FakeBackend {
 public:
  std::shared_ptr<se::ExtrasShared> host_record;
  std::map<std::uint64_t, std::shared_ptr<se::ExtrasShared>> records;
  std::shared_ptr<se::ExtrasShared> host_extras() override { return host_record; }
  std::shared_ptr<se::ExtrasShared> session_extras(std::uint64_t session) override {
    const auto it = records.find(session);
    return it == records.end() ? nullptr : it->second;
  }
};

ft::TransferRowView row(std::string key, ft::TransferPhase phase, ft::Direction direction,
                        std::uint64_t size = 1000, std::uint64_t done = 0) {
  ft::TransferRowView r;
  r.key = key;
  r.name = key + ".txt";
  r.phase = phase;
  r.direction = direction;
  r.size = size;
  r.done = done;
  return r;
}

ViewerSessionInfo connected_session(std::uint64_t number, std::string name) {
  ViewerSessionInfo s;
  s.session = number;
  s.peer_name = std::move(name);
  s.phase = ViewerPhase::Connected;
  return s;
}

// One frame of the main window's workspace page and the session windows,
// as the drawing step runs them.
struct Views {
  ViewsFake backend;
  MainWindowState window;
  WorkspaceState state;
  AppActions actions;
  ViewerCommands commands;
  test::FrameHarness h;

  // `windows`: the session windows' own passes run (focused, as the window
  // glue runs them) and are checked too.
  explicit Views(bool windows = true) {
    h.strict_layout(true);
    if (windows) {
      h.open_windows();
    }
  }

  // Scrolls the page with the wheel until the control is whole in the
  // window, as a person would before clicking it; false when it never is.
  bool scroll_into_view(std::string_view label, const test::FrameHarness::Body& body) {
    const ui::Rect screen = ui::Rect::from_min_size({0, 0}, h.size());
    for (int i = 0; i < 20; ++i) {
      const auto node = h.find(label);
      if (node && screen.contains(node->rect.min) && screen.contains(node->rect.max)) {
        return true;
      }
      const float dy = node && node->rect.min.y < 0.0f ? 200.0f : -200.0f;
      h.frame(body, {ui::test::Headless::move(screen.center())});
      h.frame(body, {ui::event::MouseWheel{ui::WheelUnit::Point, {0.0f, dy}, {}, {}}});
      h.frame(body);
    }
    return false;
  }

  // The pane drawn as the main window draws its page (in the page area's
  // scroll area; the chat page in its frame), then the session windows.
  test::FrameHarness::Body body(WorkspacePage page) {
    const test::FrameHarness::Body pane = h.as_page(
        [this, page](ui::Ui& ui) {
          const AppView app = backend.app;
          const ViewerView viewer = backend.viewer;
          WorkspaceFrame frame{app, viewer, backend, window, false, false, actions, commands};
          state.page = page;
          if (page == WorkspacePage::Transfer) {
            draw_transfer_pane(ui, frame, state);
          } else {
            draw_chat_pane(ui, frame, state);
          }
          window.page = static_cast<std::uint8_t>(page);
          window.chat_session = state.chat_selection;
          window.transfer_session = state.transfer_selection;
        },
        page == WorkspacePage::Chat);
    return [this, pane](ui::Context& ctx) {
      pane(ctx);
      const AppView app = backend.app;
      const ViewerView viewer = backend.viewer;
      WindowsFrame windows{app, viewer, backend, window, actions, commands, ctx.input().time};
      show_chat_transfer_windows(ctx, windows);
    };
  }

  std::vector<ft::TransferCommand> transfer_commands() const {
    std::vector<ft::TransferCommand> out;
    for (const auto& c : commands) {
      if (const auto* t = std::get_if<viewer::SessionTransfer>(&c)) {
        out.push_back(t->command);
      }
    }
    return out;
  }
  bool declared(ui::ViewportId id) const { return h.last().viewport_output.contains(id); }
};

void one_viewer_session(ViewsFake& backend, std::vector<ft::TransferRowView> rows) {
  backend.viewer.sessions = {connected_session(7, "Ayşe")};
  ft::TransfersView view;
  view.rows = std::move(rows);
  view.connected = true;
  view.peer_send = true;
  view.peer_receive = true;
  backend.viewer.session_transfers = {{7, view}};
}

// The live sessions of the panes and of the request window's remote-screen
// flag: connected, and authenticating (the first picture, a reconnect, a
// restarted host waited for); never a request still out, a consent awaited
// or an ended session. The displayed session stands in only for an empty
// list, by the same rule; a files-only session has no remote screen.
TEST(SessionEntries, AuthenticatingAndConnectedSessionsAreLive) {
  struct Case {
    ViewerPhase phase;
    bool live;
  };
  const std::vector<Case> cases = {
      {ViewerPhase::RequestSent, false},   {ViewerPhase::AwaitingConsent, false},
      {ViewerPhase::Authenticating, true}, {ViewerPhase::Connected, true},
      {ViewerPhase::Ended, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    ViewsFake backend;
    ViewerSessionInfo s = connected_session(4, "Ofis");
    s.phase = c.phase;
    backend.viewer.sessions = {s};
    const auto entries = collect_session_entries(backend.app, backend.viewer, backend);
    EXPECT_EQ(entries.size(), c.live ? 1u : 0u);
    EXPECT_EQ(remote_screen_open(backend.viewer), c.live);
    s.files_only = true;
    backend.viewer.sessions = {s};
    EXPECT_FALSE(remote_screen_open(backend.viewer));
    // The displayed session for an empty list.
    backend.viewer.sessions.clear();
    s.files_only = false;
    backend.viewer.displayed = s;
    EXPECT_EQ(collect_session_entries(backend.app, backend.viewer, backend).size(),
              c.live ? 1u : 0u);
  }
}

TEST(TransferPane, ButtonsGiveTheirCommandsInOrder) {
  Views v;
  one_viewer_session(v.backend, {row("a", ft::TransferPhase::Transferring, ft::Direction::Outgoing),
                                 row("b", ft::TransferPhase::Paused, ft::Direction::Outgoing),
                                 row("c", ft::TransferPhase::Completed, ft::Direction::Incoming)});
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame(body);
  ASSERT_TRUE(v.h.click(i18n::tr("Duraklat"), body));
  ASSERT_TRUE(v.h.click(i18n::tr("Devam et"), body));
  // The queue shows the newest row first: b's cancel button comes first.
  ASSERT_TRUE(v.h.click(i18n::tr("İptal — aktarımı durdurur ve yarım dosyayı siler"), body));
  ASSERT_TRUE(v.h.click(i18n::tr("Listeyi temizle"), body));
  const std::vector<ft::TransferCommand> want = {ft::command::Pause{"a"}, ft::command::Resume{"b"},
                                                 ft::command::Cancel{"b"},
                                                 ft::command::ClearFinished{}};
  EXPECT_EQ(v.transfer_commands(), want);
  for (const auto& c : v.commands) {
    ASSERT_TRUE(std::holds_alternative<viewer::SessionTransfer>(c));
    EXPECT_EQ(std::get<viewer::SessionTransfer>(c).session, 7u);
  }
}

TEST(TransferPane, HostedSessionsButtonsGoToTheAgent) {
  Views v;
  HostSessionInfo host;
  host.session_id = "s1";
  host.peer_name = "Destek";
  v.backend.app.host_session = host;
  v.backend.app.host_transfers.rows = {
      row("h", ft::TransferPhase::Transferring, ft::Direction::Incoming)};
  v.backend.app.host_transfers.connected = true;
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame(body);
  ASSERT_TRUE(v.h.click(i18n::tr("Duraklat"), body));
  EXPECT_TRUE(v.commands.empty());
  ASSERT_EQ(v.actions.size(), 1u);
  EXPECT_EQ(std::get<action::HostTransfer>(v.actions[0]).command,
            ft::TransferCommand(ft::command::Pause{"h"}));
  // The hosted side shows no share folder of the supporter's.
  EXPECT_FALSE(v.h.find(i18n::tr("Karşı bilgisayar")));
}

TEST(TransferPane, BulkButtonsAndTheShareFolder) {
  Views v;
  one_viewer_session(v.backend, {row("a", ft::TransferPhase::Waiting, ft::Direction::Outgoing),
                                 row("b", ft::TransferPhase::Failed, ft::Direction::Incoming),
                                 row("c", ft::TransferPhase::Completed, ft::Direction::Incoming)});
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame(body);
  ASSERT_TRUE(v.h.click(i18n::tr("Tümünü duraklat"), body));
  ASSERT_TRUE(v.h.click(i18n::tr("Tümünü sürdür"), body));
  ASSERT_TRUE(v.h.click(i18n::tr("Tümünü iptal et"), body));
  const std::vector<ft::TransferCommand> want = {ft::command::PauseAll{}, ft::command::ResumeAll{},
                                                 ft::command::CancelAll{}};
  EXPECT_EQ(v.transfer_commands(), want);
  // A received file's "Klasörde göster" opens the local share folder.
  ASSERT_TRUE(v.scroll_into_view(i18n::tr("Klasörde göster"), body));
  ASSERT_TRUE(v.h.click(i18n::tr("Klasörde göster"), body));
  ASSERT_EQ(v.actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<action::OpenShareFolder>(v.actions[0]));
}

TEST(TransferPane, AFileOfThePeersFolderIsPrintedHere) {
  Views v;
  one_viewer_session(v.backend, {});
  auto& view = v.backend.viewer.session_transfers[0].second;
  view.listing_entries = {{"Belgeler", true, 0},
                          {"veri.bin", false, 10},
                          {"Fatura.pdf", false, 2048},
                          {"arsiv.zip", false, 10}};
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame(body);
  // Only the file this computer's printer takes offers "Yazdır"; every file
  // can be fetched.
  const auto count = [&](std::string_view label) {
    int n = 0;
    for (const auto& l : v.h.labels()) {
      n += l == label ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(count(i18n::tr("Yazdır")), 1);
  EXPECT_EQ(count(i18n::tr("Bu bilgisayara al")), 3);
  ASSERT_TRUE(v.h.click(i18n::tr("Yazdır"), body));
  ASSERT_EQ(v.commands.size(), 1u);
  const auto* print = std::get_if<viewer::PrintFile>(&v.commands[0]);
  ASSERT_TRUE(print);
  EXPECT_EQ(print->session, 7u);
  EXPECT_EQ(print->file_name, "Fatura.pdf");
  // A file in a folder below the share folder is fetched, not printed.
  view.listing_path = "Belgeler";
  view.listing_entries = {{"ic.pdf", false, 10}};
  v.h.frame(body);
  EXPECT_TRUE(v.h.find(i18n::tr("Bu bilgisayara al")));
  EXPECT_FALSE(v.h.find(i18n::tr("Yazdır")));
  // The hosted side has no printing of the peer's files.
  AppActions actions;
  ViewerCommands commands;
  transfer::forward_transfer_actions({0, 0}, {transfer::PrintRemoteFile{"Fatura.pdf"}}, actions,
                                     commands);
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(commands.empty());
}

TEST(TransferPane, NotConnectedHidesResumeAllAndTheDropZoneCannotBeClicked) {
  Views v;
  one_viewer_session(v.backend, {row("b", ft::TransferPhase::Paused, ft::Direction::Outgoing)});
  v.backend.viewer.session_transfers[0].second.connected = false;
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame(body);
  EXPECT_FALSE(v.h.find(i18n::tr("Tümünü sürdür")));
  const auto zone = v.h.find(i18n::tr("Gönderilecek dosyaları seçin"));
  ASSERT_TRUE(zone);
  EXPECT_FALSE(zone->info.enabled);
  v.h.click_at(zone->rect.center(), body);
  EXPECT_TRUE(v.commands.empty());
}

TEST(TransferPane, EmptyPaneWithoutSession) {
  Views v;
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame(body);
  EXPECT_FALSE(v.h.find(i18n::tr("Ayrı pencerede aç")));
  bool empty_text = false;
  for (const auto& l : v.h.labels()) {
    empty_text =
        empty_text || l == i18n::tr("Bir bağlantı başlayınca dosya aktarımı burada açılır.");
  }
  EXPECT_TRUE(empty_text);
}

// Files dropped on the window while the peer takes files become one send
// command with their paths; while it does not, nothing.
TEST(TransferPane, DroppedFilesBecomeTheSendCommand) {
  for (const bool accepts : {true, false}) {
    Views v;
    one_viewer_session(v.backend, {});
    v.backend.viewer.session_transfers[0].second.peer_receive = accepts;
    const auto body = v.body(WorkspacePage::Transfer);
    v.h.frame(body);
    ui::RawInput in;
    in.viewport_id = ui::root_viewport_id();
    in.screen_rect = ui::Rect::from_min_size({0, 0}, {1248, 736});
    in.time = v.h.time() + 0.1;
    in.focused = true;
    in.dropped_files = {{"/tmp/a b.txt", "a b.txt", ""}, {"/tmp/c.pdf", "c.pdf", ""}};
    v.h.ctx().run(std::move(in), body);
    if (accepts) {
      const std::vector<ft::TransferCommand> want = {
          ft::command::SendPaths{{"/tmp/a b.txt", "/tmp/c.pdf"}}};
      EXPECT_EQ(v.transfer_commands(), want);
    } else {
      EXPECT_TRUE(v.commands.empty());
    }
  }
}

// The panes' pieces: the empty card's title, the session tabs with their
// counts' badges and hover texts, the popped-out card's batch strip.
TEST(SessionPanes, EmptyCardsTabsWithCountsAndThePoppedOutStrip) {
  struct Case {
    const char* name;
    WorkspacePage page;
    int sessions;
    std::uint64_t unread;  // of the second session's chat
    bool popped_out;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"no session, transfer",
       WorkspacePage::Transfer,
       0,
       0,
       false,
       {"Etkin Oturum Yok", "Bir bağlantı başlayınca dosya aktarımı burada açılır."},
       {}},
      {"no session, chat",
       WorkspacePage::Chat,
       0,
       0,
       false,
       {"Etkin Oturum Yok", "Bir bağlantı başlayınca sohbet burada açılır."},
       {}},
      {"one session: no tabs", WorkspacePage::Chat, 1, 0, false, {}, {"tab:Ayşe"}},
      {"two sessions, unread chat",
       WorkspacePage::Chat,
       2,
       3,
       false,
       {"Ayşe", "Mehmet", "3 okunmamış mesaj"},
       {"Etkin Oturum Yok"}},
      {"twelve unread: the full number in the hover",
       WorkspacePage::Chat,
       2,
       12,
       false,
       {"12 okunmamış mesaj"},
       {}},
      {"two sessions, transfers under way",
       WorkspacePage::Transfer,
       2,
       0,
       false,
       {"Ayşe", "Mehmet", "2 aktarım sürüyor"},
       {}},
      {"popped out: the batch strip",
       WorkspacePage::Transfer,
       1,
       0,
       true,
       {"Aktarım Ayrı Pencerede Açık", "Pencereyi öne getir", "Buraya geri al", "1 / 3 dosya · *"},
       {"Etkin Oturum Yok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Views v;
    base::ManualClock clock;
    std::vector<ft::TransferRowView> rows = {
        row("a", ft::TransferPhase::Transferring, ft::Direction::Outgoing, 1000, 400),
        row("b", ft::TransferPhase::Waiting, ft::Direction::Outgoing),
        row("c", ft::TransferPhase::Completed, ft::Direction::Incoming, 1000, 1000)};
    for (int i = 0; i < c.sessions; ++i) {
      const std::uint64_t number = 7 + static_cast<std::uint64_t>(i);
      v.backend.viewer.sessions.push_back(connected_session(number, i == 0 ? "Ayşe" : "Mehmet"));
      ft::TransfersView view;
      view.rows = i == 0 ? std::vector<ft::TransferRowView>{rows[2]} : rows;
      if (c.popped_out) {
        view.rows = rows;
      }
      view.connected = true;
      view.peer_receive = true;
      v.backend.viewer.session_transfers.emplace_back(number, view);
      auto extras = se::ExtrasShared::create(clock);
      extras->set_viewer_features({true, false, false});
      if (i == 1) {
        for (std::uint64_t k = 0; k < c.unread; ++k) {
          extras->push_received_chat("mesaj " + std::to_string(k));
        }
      }
      v.backend.records[number] = extras;
    }
    const auto body = v.body(c.page);
    if (c.popped_out) {
      v.h.frame([&](ui::Context& ctx) {
        queue_session_window_request(
            ctx, {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
        body(ctx);
      });
    }
    v.h.frame(body);
    v.h.frame(body);
    // A tab's count: its value, and the hover text while the pointer is on it.
    if (const auto tab = v.h.find("Mehmet", ui::WidgetType::Button)) {
      EXPECT_TRUE(tab->info.value.has_value());
      v.h.frame(body, {ui::test::Headless::move(tab->rect.center())});
      v.h.advance(1.0);
      v.h.frame(body);
      v.h.frame(body);
    }
    const auto labels = v.h.labels();
    // A text ending in "*" is a prefix.
    const auto has = [&](const std::string& text) {
      const bool prefix = !text.empty() && text.back() == '*';
      const std::string want = prefix ? text.substr(0, text.size() - 1) : text;
      for (const auto& l : labels) {
        if (prefix ? l.rfind(want, 0) == 0 : l == want) {
          return true;
        }
      }
      // The tab carries its count's text as its value.
      for (const auto& n : v.h.last().platform_output.accessibility) {
        if (n.info.current_text_value && *n.info.current_text_value == text) {
          return true;
        }
      }
      return false;
    };
    for (const auto& text : c.shown) {
      EXPECT_TRUE(has(text)) << text << " in " << ::testing::PrintToString(labels);
    }
    for (const auto& text : c.absent) {
      if (text.rfind("tab:", 0) == 0) {
        EXPECT_FALSE(v.h.find(text.substr(4), ui::WidgetType::Button)) << text;
      } else {
        EXPECT_FALSE(has(text)) << text;
      }
    }
  }
}

// A long name is cut with "…" to the tab's share of the row; the tab's name
// and hover keep the whole of it.
TEST(SessionPanes, ALongSessionNameIsCutInItsTab) {
  Views v;
  const std::string longer = "Çağlayan Şükrü Öztürk'ün Muhasebe Bilgisayarı İkinci Katta Ofis";
  v.backend.viewer.sessions = {connected_session(7, "Ayşe"), connected_session(8, longer)};
  base::ManualClock clock;
  for (const std::uint64_t n : {7u, 8u}) {
    v.backend.records[n] = se::ExtrasShared::create(clock);
    v.backend.records[n]->set_viewer_features({true, false, false});
  }
  const auto body = v.body(WorkspacePage::Chat);
  v.h.frame(body);
  v.h.frame(body);
  const auto tab = v.h.find(longer, ui::WidgetType::Button);
  ASSERT_TRUE(tab);
  EXPECT_LE(tab->rect.width(), 240.0f + 24.0f + 0.5f);
}

TEST(TransferActions, ForwardedByTheSessionsSide) {
  transfer::TransferActions list = {transfer::ChooseFiles{},
                                    ft::TransferCommand(ft::command::SendPaths{{"/tmp/x"}}),
                                    ft::TransferCommand(ft::command::Pause{"k"})};
  AppActions actions;
  ViewerCommands commands;
  transfer::forward_transfer_actions({1, 5}, list, actions, commands);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(std::get<viewer::ChooseFilesToSend>(commands[0]).session, 5u);
  EXPECT_EQ(std::get<viewer::SessionTransfer>(commands[1]).command,
            ft::TransferCommand(ft::command::SendPaths{{"/tmp/x"}}));
  EXPECT_TRUE(actions.empty());
  commands.clear();
  transfer::forward_transfer_actions({0, 0}, list, actions, commands);
  EXPECT_TRUE(commands.empty());
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_TRUE(std::get<action::SendFiles>(actions[0]).paths.empty());
  EXPECT_EQ(std::get<action::SendFiles>(actions[1]).paths, std::vector<std::string>{"/tmp/x"});
  EXPECT_EQ(std::get<action::HostTransfer>(actions[2]).command,
            ft::TransferCommand(ft::command::Pause{"k"}));
}

TEST(TransferPane, PopOutOpensTheWindowInTheNextFrameAndTakeBackClosesIt) {
  Views v;
  one_viewer_session(v.backend,
                     {row("a", ft::TransferPhase::Transferring, ft::Direction::Outgoing)});
  const auto body = v.body(WorkspacePage::Transfer);
  const ui::ViewportId id = transfer_window_id({1, 7});
  v.h.frame(body);
  const auto button = v.h.find(i18n::tr("Ayrı pencerede aç"));
  ASSERT_TRUE(button);
  // The frame of the click queues the request; the window opens in the
  // frame after it.
  const ui::Pos2 at = button->rect.center();
  const std::vector<ui::Event> steps[] = {{ui::test::Headless::move(at)},
                                          {ui::test::Headless::press(at)},
                                          {ui::test::Headless::release(at)},
                                          {}};
  bool queued = false;
  for (const auto& events : steps) {
    v.h.frame(body, events);
    EXPECT_FALSE(v.declared(id));
    queued = !v.window.chat_transfer_windows->pending.empty();
    if (queued) {
      break;
    }
  }
  ASSERT_TRUE(queued);
  v.h.frame(body);
  EXPECT_TRUE(v.declared(id));
  EXPECT_EQ(v.h.last().viewport_output.at(id).builder.title, "Dosya Aktarımı · Ayşe");
  EXPECT_EQ(v.h.last().viewport_output.at(id).builder.app_id, "ostrel-client");
  // From the next frame the pane says where the transfers went; its
  // take-back closes the window.
  v.h.frame(body);
  ASSERT_TRUE(v.h.find(i18n::tr("Buraya geri al")));
  ASSERT_TRUE(v.h.click(i18n::tr("Buraya geri al"), body));
  v.h.frame(body);
  EXPECT_FALSE(v.declared(id));
  // The pane, drawn before the windows, shows the panel again from the
  // frame after.
  v.h.frame(body);
  EXPECT_TRUE(v.h.find(i18n::tr("Ayrı pencerede aç")));
}

// The transfer window's header strip: the title, the peer with whether the
// transfer is connected, and "Gelen dosyalar", which opens the share folder.
TEST(SessionWindows, TheTransferWindowsHeaderSaysWhetherThePeerIsThere) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "waiting");
    Views v;
    one_viewer_session(v.backend,
                       {row("a", ft::TransferPhase::Transferring, ft::Direction::Outgoing)});
    v.backend.viewer.session_transfers[0].second.connected = connected;
    const auto body = v.body(WorkspacePage::Transfer);
    v.h.frame([&](ui::Context& ctx) {
      queue_session_window_request(
          ctx, {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
      body(ctx);
    });
    v.h.frame(body);
    v.h.frame(body);
    const std::string title = "Dosya Aktarımı · Ayşe";
    ASSERT_TRUE(v.h.window_output(title));
    EXPECT_TRUE(v.h.find_in_window(title, "Dosya Aktarımı"));
    EXPECT_TRUE(
        v.h.find_in_window(title, connected ? "Ayşe · bağlı" : "Ayşe · bağlantı bekleniyor"));
    ASSERT_TRUE(v.h.click_in_window(title, "Gelen Dosyalar", body));
    v.h.frame(body);
    ASSERT_EQ(v.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<action::OpenShareFolder>(v.actions[0]));
  }
}

TEST(SessionWindows, WindowsOfAnEndedSessionGoInTheSameFrame) {
  Views v;
  one_viewer_session(v.backend,
                     {row("a", ft::TransferPhase::Transferring, ft::Direction::Outgoing)});
  base::ManualClock clock;
  v.backend.records[7] = se::ExtrasShared::create(clock);
  v.backend.records[7]->set_viewer_features({true, false, false});
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame([&](ui::Context& ctx) {
    queue_session_window_request(ctx,
                                 {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
    queue_session_window_request(
        ctx, {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
    body(ctx);
  });
  v.h.frame(body);
  EXPECT_TRUE(v.declared(chat_window_id({1, 7})));
  EXPECT_TRUE(v.declared(transfer_window_id({1, 7})));
  v.backend.viewer.sessions[0].phase = ViewerPhase::Ended;
  v.h.frame(body);
  EXPECT_FALSE(v.declared(chat_window_id({1, 7})));
  EXPECT_FALSE(v.declared(transfer_window_id({1, 7})));
  EXPECT_TRUE(v.window.chat_transfer_windows->chat.empty());
  EXPECT_TRUE(v.window.chat_transfer_windows->transfer.empty());
}

TEST(SessionWindows, PopOutThenTakeBackInOneFrameLeavesTheWindowClosed) {
  Views v;
  one_viewer_session(v.backend, {row("a", ft::TransferPhase::Waiting, ft::Direction::Outgoing)});
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame([&](ui::Context& ctx) {
    queue_session_window_request(
        ctx, {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
    queue_session_window_request(
        ctx, {SessionWindowAction::TakeBack, SessionWindowKind::Transfer, {1, 7}});
    body(ctx);
  });
  v.h.frame(body);
  EXPECT_FALSE(v.declared(transfer_window_id({1, 7})));
}

struct ChatViews : Views {
  base::ManualClock clock;
  std::shared_ptr<se::ExtrasShared> extras;
  explicit ChatViews(bool windows = true) : Views(windows) {
    backend.viewer.sessions = {connected_session(7, "Ayşe")};
    extras = se::ExtrasShared::create(clock);
    extras->set_viewer_features({true, false, false});
    backend.records[7] = extras;
  }
  std::vector<std::string> sent() const {
    return extras->read([](const se::ExtrasState& s) {
      std::vector<std::string> out;
      for (const auto& e : s.chat.entries) {
        if (e.kind == se::ChatEntryKind::Sent) {
          out.push_back(e.text);
        }
      }
      return out;
    });
  }
  bool shows(std::string_view text) const {
    for (const auto& l : h.labels()) {
      if (l == text) {
        return true;
      }
    }
    return false;
  }
};

TEST(ChatPane, SendsAndTheEleventhWithinTenSecondsIsRefusedKeepingTheText) {
  ChatViews v;
  const auto body = v.body(WorkspacePage::Chat);
  v.h.frame(body);
  const std::string field = std::string(i18n::tr("Mesaj yazın…"));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(v.h.type_into(field, "mesaj " + std::to_string(i), body));
    ASSERT_TRUE(v.h.click(i18n::tr("Gönder"), body));
    v.clock.advance(100ms);
  }
  EXPECT_EQ(v.sent().size(), 10u);
  ASSERT_TRUE(v.h.type_into(field, "on birinci", body));
  ASSERT_TRUE(v.h.click(i18n::tr("Gönder"), body));
  EXPECT_EQ(v.sent().size(), 10u);
  v.h.frame(body);
  EXPECT_TRUE(v.shows(i18n::tr("Çok hızlı yazıyorsunuz; biraz bekleyin.")));
  const auto state = v.h.ctx().data_get<chat::ChatComposerState>(chat::chat_composer_id({1, 7}));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->text, "on birinci");
  // After the window has passed the kept text goes out with Enter.
  v.clock.advance(11s);
  ASSERT_TRUE(v.h.click(field, body));
  v.h.key(ui::Key::Enter, body);
  EXPECT_EQ(v.sent().back(), "on birinci");
  EXPECT_FALSE(v.shows(i18n::tr("Çok hızlı yazıyorsunuz; biraz bekleyin.")));
}

TEST(ChatPane, CounterFrom3277Bytes) {
  for (const std::size_t n : {3276u, 3277u}) {
    ChatViews v;
    const auto body = v.body(WorkspacePage::Chat);
    v.h.frame(body);
    v.h.ctx().data_insert(chat::chat_composer_id({1, 7}),
                          chat::ChatComposerState{std::string(n, 'a'), {}, false, false});
    v.h.frame(body);
    EXPECT_EQ(v.shows(n == 3277 ? "3.277 / 4.096" : "3.276 / 4.096"), n == 3277) << n;
  }
}

TEST(ChatPane, DayLabelsAndMessagesOfTheLog) {
  ChatViews v;
  v.backend.app.server_time = 1'700'000'000;
  v.extras->push_received_chat("merhaba");
  const auto body = v.body(WorkspacePage::Chat);
  v.h.frame(body);
  v.h.frame(body);
  EXPECT_TRUE(v.shows(i18n::tr("Bugün")) || v.shows("Bugün"));
}

// Away from the log's end the pill offers the way back: "En alta git",
// then "{n} yeni mesaj" for the messages that came meanwhile; a click
// brings the log to its end and the pill goes. Both where the chat is drawn:
// the chat page and the chat window (its pass run as the window glue runs
// it, with its own events).
TEST(ChatPane, TheNewMessagesPillWhileTheLogIsAwayFromItsEnd) {
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "chat window" : "chat page");
    ChatViews v;
    v.backend.app.server_time = 1'700'000'000;
    for (int i = 0; i < 40; ++i) {
      v.extras->push_received_chat("mesaj " + std::to_string(i));
    }
    const ui::ViewportId chat_id = chat_window_id({1, 7});
    ui::FullOutput window_out;
    std::vector<ui::Event> window_events;
    v.h.ctx().set_immediate_viewport_renderer([&](ui::Context& c, ui::ImmediateViewport& iv) {
      ui::RawInput in;
      in.viewport_id = iv.id;
      in.screen_rect = ui::Rect::from_min_size({0, 0}, {420, 600});
      in.time = v.h.time();
      in.focused = true;
      in.events = std::exchange(window_events, {});
      in.viewports[iv.id].focused = true;
      window_out = c.run(std::move(in), [&](ui::Context& cc) {
        iv.viewport_ui(cc, ui::ViewportClass::Immediate);
      });
    });
    const auto page = v.body(WorkspacePage::Chat);
    const auto frame = [&](std::vector<ui::Event> events = {}) {
      if (window) {
        window_events = std::move(events);
        v.h.frame(page);
      } else {
        v.h.frame(page, std::move(events));
      }
    };
    if (window) {
      v.h.frame([&](ui::Context& ctx) {
        queue_session_window_request(
            ctx, {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
        page(ctx);
      });
    }
    const auto find = [&](std::string_view label) -> std::optional<ui::AccessNode> {
      const auto& out = window ? window_out : v.h.last();
      for (const auto& n : out.platform_output.accessibility) {
        if (n.info.label == label) {
          return n;
        }
      }
      return std::nullopt;
    };
    for (int i = 0; i < 4; ++i) {
      frame();
    }
    ASSERT_TRUE(!window || v.declared(chat_id));
    EXPECT_FALSE(find(i18n::tr("En alta git"))) << "at the end: no pill";
    const auto last = find("mesaj 39");
    ASSERT_TRUE(last);
    // Up, away from the end.
    frame({ui::test::Headless::move(last->rect.center())});
    frame({ui::event::MouseWheel{ui::WheelUnit::Point, {0.0f, 600.0f}}});
    frame();
    frame();
    ASSERT_TRUE(find(i18n::tr("En alta git")));
    // Two messages while away.
    v.extras->push_received_chat("yeni 1");
    v.extras->push_received_chat("yeni 2");
    frame();
    frame();
    EXPECT_FALSE(find(i18n::tr("En alta git")));
    const auto pill = find("2 yeni mesaj");
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->info.type, ui::WidgetType::Button);
    const ui::Pos2 at = pill->rect.center();
    frame({ui::test::Headless::move(at)});
    frame({ui::test::Headless::press(at)});
    frame({ui::test::Headless::release(at)});
    for (int i = 0; i < 4; ++i) {
      frame();
    }
    EXPECT_FALSE(find("2 yeni mesaj"));
    EXPECT_FALSE(find(i18n::tr("En alta git")));
    EXPECT_TRUE(find("yeni 2"));
  }
}

// The session windows at their minimum and their default sizes pass the
// layout check (strict), and the chat window's composer is whole inside
// it at both: the field, the send button and the line under them.
TEST(SessionWindows, AtTheirMinimumAndDefaultSizesEverythingIsWhole) {
  for (const bool minimum : {true, false}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::string(minimum ? "minimum" : "default") + (dark ? ", dark" : ", light"));
      ChatViews v;
      v.h.open_windows(minimum);
      v.h.set_dark(dark);
      v.backend.app.server_time = 1'700'000'000;
      for (int i = 0; i < 12; ++i) {
        v.extras->push_received_chat("Mesaj " + std::to_string(i + 1) +
                                     ": Çağlayan Şükrü Öztürk'ün bilgisayarı hazır mı?");
      }
      ft::TransfersView view;
      view.rows = {row("a", ft::TransferPhase::Transferring, ft::Direction::Outgoing, 5000, 1000),
                   row("b", ft::TransferPhase::Completed, ft::Direction::Incoming, 5000, 5000)};
      view.connected = true;
      view.peer_send = true;
      view.peer_receive = true;
      view.listing_entries = {{"Belgeler", true, 0}, {"Fatura 2025.pdf", false, 120'000}};
      v.backend.viewer.session_transfers = {{7, view}};
      const auto body = v.body(WorkspacePage::Transfer);
      v.h.frame([&](ui::Context& ctx) {
        queue_session_window_request(
            ctx, {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
        queue_session_window_request(
            ctx, {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
        body(ctx);
      });
      for (int i = 0; i < 4; ++i) {
        v.h.frame(body);
      }
      const std::string chat = "Sohbet · Ayşe";
      const ui::FullOutput* out = v.h.window_output(chat);
      ASSERT_TRUE(out);
      ASSERT_TRUE(v.h.window_output("Dosya Aktarımı · Ayşe"));
      const ui::Vec2 size = minimum ? ui::Vec2{340, 420} : ui::Vec2{420, 600};
      const ui::Rect window = ui::Rect::from_min_size({0, 0}, size);
      for (const char* label :
           {"Mesaj yazın…", "Gönder", "Enter gönderir · Shift+Enter yeni satır"}) {
        const auto node = v.h.find_in_window(chat, label);
        ASSERT_TRUE(node) << label;
        EXPECT_TRUE(window.contains(node->rect.min) && window.contains(node->rect.max))
            << label << " not whole in the window";
      }
    }
  }
}

TEST(ChatMessage, LinksInTheLinkColourAndUnderlined) {
  const ui::Color32 text = ui::Color32::from_rgb(1, 2, 3);
  const ui::Color32 link = ui::Color32::from_rgb(9, 8, 7);
  const ui::LayoutJob job =
      chat::chat_message_job("bak https://ostrel.example/a ve", 300, text, link);
  ASSERT_EQ(job.sections.size(), 3u);
  EXPECT_EQ(job.text.substr(job.sections[1].begin, job.sections[1].end - job.sections[1].begin),
            "https://ostrel.example/a");
  EXPECT_EQ(job.sections[1].format.color, link);
  EXPECT_EQ(job.sections[1].format.underline.color, link);
  EXPECT_EQ(job.sections[0].format.color, text);
  EXPECT_TRUE(job.sections[0].format.underline.is_empty());
  const ui::LayoutJob only = chat::chat_message_job("www.ostrel.example", 300, text, link);
  ASSERT_EQ(only.sections.size(), 1u);
  EXPECT_EQ(only.sections[0].format.color, link);
}

// The other side's message: the letter avatar of its initials beside the
// group's last bubble (in the 28-point column before the 12-point gap) and
// a 1-point border round the bubble.
TEST(ChatPane, TheOtherSidesMessagesHaveTheAvatarAndABorder) {
  ChatViews v;
  v.backend.viewer.sessions = {connected_session(7, "Misafir · 188534786")};
  v.extras->push_received_chat("merhaba");
  const auto body = v.body(WorkspacePage::Chat);
  v.h.frame(body);
  v.h.frame(body);
  const auto text = v.h.find("merhaba");
  ASSERT_TRUE(text);
  const ui::Rect bubble = text->rect.expand2({13.0f, 8.0f});
  const Palette& p = current_palette();
  const ui::Rect column = ui::Rect::from_min_max(
      {bubble.min.x - 12.0f - 28.0f, bubble.max.y - 28.0f}, {bubble.min.x - 12.0f, bubble.max.y});
  const auto avatar = test::vertex_colours_in(v.h.last(), column);
  EXPECT_TRUE(std::any_of(avatar.begin(), avatar.end(), [&](ui::Color32 c) {
    return c.r == p.accent.r && c.g == p.accent.g && c.b == p.accent.b && c.a > 0;
  })) << "no avatar beside the bubble";
  const ui::Rect left_edge = ui::Rect::from_min_max({bubble.min.x - 1.5f, bubble.min.y + 10.0f},
                                                    {bubble.min.x + 1.5f, bubble.max.y - 10.0f});
  EXPECT_TRUE(test::painted_in(v.h.last(), left_edge, p.border)) << "no border round the bubble";
}

// Before the first message: the icon, the title and the text under them
// share one centre line.
TEST(ChatPane, TheEmptyLogsTextIsCentredUnderItsTitle) {
  ChatViews v;
  const auto body = v.body(WorkspacePage::Chat);
  v.h.frame(body);
  v.h.frame(body);
  const auto title = v.h.find(title_case_label("Henüz mesaj yok"));
  const auto text =
      v.h.find("Ayşe ile buradan yazışabilirsiniz. Mesajlar yalnız bu oturum boyunca saklanır.");
  ASSERT_TRUE(title);
  ASSERT_TRUE(text);
  EXPECT_NEAR(text->rect.center().x, title->rect.center().x, 1.0f);
  EXPECT_GE(text->rect.min.x, title->rect.center().x - 151.0f);
  // Where its letters are painted (in the muted colour, under the title).
  float left = 1e9f;
  float right = -1e9f;
  const ImDrawData* data = v.h.last().draw_data;
  ASSERT_NE(data, nullptr);
  const ui::Color32 muted = current_palette().text_muted;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& vert : data->CmdLists[l]->VtxBuffer) {
      const auto r = static_cast<std::uint8_t>(vert.col >> IM_COL32_R_SHIFT);
      const auto g = static_cast<std::uint8_t>(vert.col >> IM_COL32_G_SHIFT);
      const auto b = static_cast<std::uint8_t>(vert.col >> IM_COL32_B_SHIFT);
      if (text->rect.contains(ui::Pos2{vert.pos.x, vert.pos.y}) && r == muted.r && g == muted.g &&
          b == muted.b) {
        left = std::min(left, vert.pos.x);
        right = std::max(right, vert.pos.x);
      }
    }
  }
  ASSERT_LT(left, right);
  EXPECT_NEAR((left + right) / 2.0f, title->rect.center().x, 2.0f);
}

// Emoji in a message are as tall as the text around them: each one's
// drawn height is at least the capital letters' and within the line.
TEST(ChatMessage, EmojiAtTheTextsHeight) {
  test::FrameHarness h;
  const ui::Color32 colour = ui::Color32::from_rgb(1, 2, 3);
  const std::string text = "Tamam \U0001F44D \U0001F600 \U0001F389 \u2764";
  const auto galley =
      h.ctx().fonts().layout_job(chat::chat_message_job(text, 400, colour, colour), 1.0f);
  ASSERT_EQ(galley->rows.size(), 1u);
  float capital = 0.0f;
  std::map<char32_t, float> emoji;
  for (const ui::Glyph& g : galley->rows[0].glyphs) {
    if (g.chr == U'T') {
      capital = g.quad.height();
    } else if (g.chr > 0x2000) {
      emoji[g.chr] = g.visible ? g.quad.height() : 0.0f;
    }
  }
  ASSERT_GT(capital, 8.0f);
  ASSERT_EQ(emoji.size(), 4u);
  for (const auto& [c, height] : emoji) {
    EXPECT_GE(height, capital) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_LE(height, 19.0f) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(ChatWindows, NewMessageOutOfSightGivesOneEscapedNotificationWithThePeer) {
  ChatViews v;
  v.window.hidden_in_tray = true;
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame(body);
  v.extras->push_received_chat("<b>selam</b>");
  v.h.frame(body);
  v.h.frame(body);
  ASSERT_EQ(v.backend.notifications.size(), 1u);
  // The platform's notification escapes the markup; the text goes as typed.
  EXPECT_EQ(v.backend.notifications[0], "Ayşe: <b>selam</b>");
}

TEST(ChatWindows, ChatWindowIsAboveOthersWhileHighlighted) {
  // The chat window never gets the focus here (its pass is not run).
  ChatViews v(false);
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame([&](ui::Context& ctx) {
    queue_session_window_request(ctx,
                                 {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
    body(ctx);
  });
  v.h.frame(body);
  const ui::ViewportId id = chat_window_id({1, 7});
  ASSERT_TRUE(v.declared(id));
  const auto& builder = v.h.last().viewport_output.at(id).builder;
  EXPECT_EQ(builder.title, "Sohbet · Ayşe");
  EXPECT_EQ(builder.app_id, "ostrel-client");
  EXPECT_EQ(builder.window_level, ui::WindowLevel::Normal);
  v.extras->push_received_chat("selam");
  v.h.frame(body);
  EXPECT_EQ(v.h.last().viewport_output.at(id).builder.window_level, ui::WindowLevel::AlwaysOnTop);
  // Four seconds later it is a normal window again.
  v.h.advance(4.5);
  v.h.frame(body);
  EXPECT_EQ(v.h.last().viewport_output.at(id).builder.window_level, ui::WindowLevel::Normal);
}

TEST(ChatWindows, AMessageAfterTheWindowLostTheFocusIsUnreadAndRaisesIt) {
  ChatViews v(false);
  bool focused = true;
  v.h.ctx().set_immediate_viewport_renderer([&](ui::Context& c, ui::ImmediateViewport& iv) {
    ui::RawInput in;
    in.viewport_id = iv.id;
    in.screen_rect = ui::Rect::from_min_size({0, 0}, {420, 600});
    in.time = v.h.time();
    in.focused = focused;
    in.viewports[iv.id].focused = focused;
    (void)c.run(std::move(in),
                [&](ui::Context& cc) { iv.viewport_ui(cc, ui::ViewportClass::Immediate); });
  });
  const auto body = v.body(WorkspacePage::Transfer);
  v.h.frame([&](ui::Context& ctx) {
    queue_session_window_request(ctx,
                                 {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
    body(ctx);
  });
  v.h.frame(body);
  v.h.frame(body);
  const auto unread = [&] {
    return v.extras->read([](const se::ExtrasState& s) { return s.chat.unread; });
  };
  v.extras->push_received_chat("görüldü");
  EXPECT_EQ(unread(), 0u) << "a message to the focused window is read";
  // One frame sees the focus go; the next message comes before any other.
  focused = false;
  v.h.frame(body);
  v.extras->push_received_chat("selam");
  EXPECT_EQ(unread(), 1u);
  v.h.frame(body);
  EXPECT_EQ(v.h.last().viewport_output.at(chat_window_id({1, 7})).builder.window_level,
            ui::WindowLevel::AlwaysOnTop);
}

// A thousand rows in the transfer window and in the pane, finished (the
// table) or waiting (the queue's cards): only the rows in sight are laid out
// each frame (each row's name is a label of the frame only while it shows),
// the newest at the top, and the oldest ones once the list is scrolled to its
// end (the oldest waiting row also names the status card).
TEST(TransferWindow, AThousandRowsLayOutOnlyTheRowsInSight) {
  const auto names_shown = [](const test::FrameHarness& h) {
    std::size_t n = 0;
    for (const auto& label : h.labels()) {
      n += label.starts_with("small-") && label.ends_with(".txt") ? 1 : 0;
    }
    return n;
  };
  for (const auto phase : {ft::TransferPhase::Completed, ft::TransferPhase::Waiting}) {
    ft::TransfersView view;
    view.connected = true;
    view.peer_receive = true;
    for (int i = 0; i < 1000; ++i) {
      view.rows.push_back(row("small-" + std::to_string(i), phase,
                              i % 2 == 0 ? ft::Direction::Outgoing : ft::Direction::Incoming, 4096,
                              phase == ft::TransferPhase::Completed ? 4096 : 0));
    }
    const transfer::TransferPanelInput input{view, 7, true};
    for (const bool window : {true, false}) {
      SCOPED_TRACE(std::string(window ? "the transfer window" : "the pane") +
                   (phase == ft::TransferPhase::Completed ? ", finished" : ", waiting"));
      // The pane as tall as it is (the main window scrolls its page).
      test::FrameHarness h(window ? ui::Vec2{1248, 736} : ui::Vec2{1248, 1400});
      transfer::TransferActions actions;
      const test::FrameHarness::Body body =
          window ? test::FrameHarness::Body([&](ui::Context& ctx) {
            (void)transfer::draw_transfer_window_body(ctx, input, "Ayşe", actions);
          })
                 : test::FrameHarness::as_panel([&](ui::Ui& ui) {
                     (void)transfer::draw_transfer_panel(ui, input, actions, false);
                   });
      h.frame(body);
      h.frame(body);
      const auto newest = h.find("small-999.txt");
      ASSERT_TRUE(newest) << "the newest row leads the list";
      // The wheel over the list (the pane's has a scroll area of its own).
      const ui::Pos2 over = newest->rect.center();
      EXPECT_GT(names_shown(h), 0u);
      EXPECT_LT(names_shown(h), 60u) << "rows out of sight are laid out too";
      EXPECT_FALSE(h.find("small-1.txt"));
      for (int i = 0; i < 400 && !h.find("small-1.txt"); ++i) {
        h.frame(body, {ui::test::Headless::move(over)});
        h.frame(body, {ui::event::MouseWheel{ui::WheelUnit::Point, {0.0f, -2000.0f}, {}, {}}});
      }
      EXPECT_TRUE(h.find("small-1.txt")) << "the oldest row at the list's end";
      EXPECT_LT(names_shown(h), 60u);
      EXPECT_TRUE(actions.empty());
    }
  }
}

}  // namespace
}  // namespace ostrel::client_ui
