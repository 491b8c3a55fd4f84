// The sessions' chat, transfer and tools windows as real windows on a
// private desktop (Xvfb with openbox): the chat window maps titled "Sohbet ·
// {peer}" with the class "ostrel-client" and is above other windows while a
// new message highlights it; its composer is painted whole and sends what is
// typed into it (XTest); away from the log's end its new-messages pill
// shows; files dropped on the transfer window by an XDND drag source
// (xdnd_drop.py, python3-xlib) become the session's send command with their
// paths, and the other computer's share folder, scrolled into view, shows
// its rows whole; the tools window's forwarding form takes the window's
// width. Screenshots land in gui-transfer-chat/ of the build tree, in both
// palettes where the brief asks for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "../src/pages/panes/session_panes.hpp"
#include "../src/shell/session_windows.hpp"
#include "../src/shell/shell_frame.hpp"
#include "fake_backend.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/chat/chat_body.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace ft = file_transfer;
namespace se = session_extras;

class ScreensFake : public test::FakeBackend {
 public:
  std::map<std::uint64_t, std::shared_ptr<se::ExtrasShared>> records;
  std::shared_ptr<se::ExtrasShared> session_extras(std::uint64_t session) override {
    const auto it = records.find(session);
    return it == records.end() ? nullptr : it->second;
  }
};

std::filesystem::path shots_dir() {
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const auto dir = std::filesystem::path(bin ? bin : ".") / "gui-transfer-chat";
  std::filesystem::create_directories(dir);
  return dir;
}

struct Screen {
  bool dark = false;
  std::unique_ptr<testing::Desktop> desktop;
  std::shared_ptr<ui::Context> ctx;
  std::unique_ptr<window_glue::Runner> runner;
  base::ManualClock clock;
  ScreensFake backend;
  MainWindowState window;
  AppActions actions;
  ViewerCommands commands;
  window_glue::Runner::AppUi app;

  bool start() {
    desktop = testing::Desktop::start();
    if (!desktop) {
      return false;
    }
    ctx = ui::Context::create();
    install_fonts(*ctx);
    window_glue::RunnerOptions ro;
    ro.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size({640.0f, 480.0f});
    auto r = window_glue::Runner::create(ro, ctx);
    if (!r) {
      ADD_FAILURE() << r.error();
      return false;
    }
    runner = std::move(*r);
    ViewerSessionInfo s;
    s.session = 7;
    s.peer_name = "Ayşe";
    s.phase = ViewerPhase::Connected;
    backend.viewer.sessions = {s};
    ft::TransfersView view;
    const auto add = [&](std::string name, ft::TransferPhase phase, ft::Direction direction,
                         std::uint64_t size, std::uint64_t done) {
      ft::TransferRowView row;
      row.key = name;
      row.name = std::move(name);
      row.phase = phase;
      row.direction = direction;
      row.size = size;
      row.done = done;
      row.rate = phase == ft::TransferPhase::Transferring ? 2'400'000 : 0;
      row.eta = 14;
      view.rows.push_back(std::move(row));
    };
    add("kurulum.exe", ft::TransferPhase::Completed, ft::Direction::Incoming, 48'000'000,
        48'000'000);
    add("rapor 2025.pdf", ft::TransferPhase::Transferring, ft::Direction::Outgoing, 52'000'000,
        18'500'000);
    add("fotograflar.zip", ft::TransferPhase::Waiting, ft::Direction::Outgoing, 120'000'000, 0);
    view.listing_entries = {{"Belgeler", true, 0}, {"notlar.txt", false, 2048}};
    view.connected = true;
    view.peer_send = true;
    view.peer_receive = true;
    backend.viewer.session_transfers = {{7, view}};
    auto extras = se::ExtrasShared::create(clock);
    extras->set_viewer_features({true, false, false});
    backend.records[7] = extras;
    app = [this](ui::Context& c) {
      set_theme_dark(c, dark);
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(current_palette().background))
          .show(c, [&](ui::Ui& ui) { ui.label("ostrel"); });
      const AppView a = backend.app;
      const ViewerView v = backend.viewer;
      WindowsFrame frame{a, v, backend, window, actions, commands, c.input().time};
      show_chat_transfer_windows(c, frame);
      show_tools_windows(c, frame);
      // The drawing step's own rhythm, as the program's.
      c.request_repaint_after(0.08);
    };
    return true;
  }
  void pump(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      runner->step(app, 0.02);
    }
  }
  // Pumps until the window of that viewport exists; its X11 id as text.
  std::optional<std::string> window_of(ui::ViewportId id) {
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
      runner->step(app, 0.02);
      for (const auto& w : runner->window_ids()) {
        if (w == id && runner->x11_window(w) != 0) {
          return std::to_string(runner->x11_window(w));
        }
      }
    }
    return std::nullopt;
  }
  std::string xprop(const std::string& id, const std::string& atom) {
    return desktop->run("/usr/bin/xprop", {"-id", id, atom}).out;
  }
  // Runs a program while the windows keep handling their events.
  testing::Desktop::Result run_pumping(const std::string& program,
                                       const std::vector<std::string>& args) {
    testing::Desktop::Result result;
    std::atomic<bool> finished{false};
    std::thread t([&] {
      result = desktop->run(program, args);
      finished = true;
    });
    const auto end = Clock::now() + 60s;
    while (!finished && Clock::now() < end) {
      runner->step(app, 0.02);
    }
    t.join();
    return result;
  }
  // The window's screenshot, also saved as gui-transfer-chat/<name>.png.
  std::optional<screens::Shot> shot(ui::ViewportId v, const std::string& name) {
    if (!runner->save_screenshot_png(v, app, (shots_dir() / (name + ".png")).string())) {
      return std::nullopt;
    }
    auto image = runner->screenshot(v, app);
    if (!image) {
      return std::nullopt;
    }
    return screens::Shot{*image, runner->pixels_per_point(v)};
  }
  // The control of that label in the window's last frame.
  std::optional<ui::AccessNode> control(ui::ViewportId v, std::string_view label) {
    for (const auto& n : runner->accessibility(v)) {
      if (n.info.label == label) {
        return n;
      }
    }
    return std::nullopt;
  }
  // XTest at a point of the window (in points): moves there, then `then`
  // (a click "click 1", wheel notches "click --repeat 8 4", ...).
  void xdotool_at(ui::ViewportId v, ui::Pos2 at, const std::vector<std::string>& then) {
    const float ppp = runner->pixels_per_point(v);
    std::vector<std::string> args = {"mousemove", "--window", std::to_string(runner->x11_window(v)),
                                     std::to_string(static_cast<int>(at.x * ppp)),
                                     std::to_string(static_cast<int>(at.y * ppp))};
    args.insert(args.end(), then.begin(), then.end());
    run_pumping("/usr/bin/xdotool", args);
    pump(0.3);
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      runner->step(app, 0.05);
      if (done()) {
        return true;
      }
    }
    return false;
  }
};

bool above(const std::string& state) {
  return state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

TEST(TransferChatScreens, ChatWindowMapsWithItsClassAndIsAboveWhileHighlighted) {
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  s.runner->frame(s.app);
  queue_session_window_request(*s.ctx,
                               {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
  const auto chat = s.window_of(chat_window_id({1, 7}));
  ASSERT_TRUE(chat);
  s.pump(0.5);
  EXPECT_NE(s.xprop(*chat, "WM_CLASS").find("\"ostrel-client\""), std::string::npos);
  EXPECT_NE(s.xprop(*chat, "_NET_WM_NAME").find("Sohbet · Ayşe"), std::string::npos);
  EXPECT_FALSE(above(s.xprop(*chat, "_NET_WM_STATE")));
  // The main window takes the focus; a message arrives for the chat window.
  const std::string root = std::to_string(s.runner->x11_window(ui::root_viewport_id()));
  s.run_pumping("/usr/bin/xdotool", {"windowactivate", "--sync", root});
  ASSERT_TRUE(s.pump_until([&] { return !s.window.chat_transfer_windows->chat[{1, 7}].focused; }));
  s.backend.records[7]->push_received_chat(
      "Merhaba, dosyayı gönderiyorum: https://ostrel.example/a");
  // The frame that saw the focus go told the session so: the message is
  // unread at once, with no frame drawn after it.
  EXPECT_EQ(s.backend.records[7]->read([](const se::ExtrasState& st) { return st.chat.unread; }),
            1u);
  EXPECT_TRUE(s.pump_until([&] { return above(s.xprop(*chat, "_NET_WM_STATE")); }));
  EXPECT_TRUE(s.runner->save_screenshot_png(chat_window_id({1, 7}), s.app,
                                            (shots_dir() / "chat-window.png").string()));
  // Four seconds later it is a normal window again.
  EXPECT_TRUE(s.pump_until([&] { return !above(s.xprop(*chat, "_NET_WM_STATE")); }));
}

TEST(TransferChatScreens, FilesDroppedOnTheTransferWindowAreSent) {
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  const char* script = std::getenv("OSTREL_XDND_DROP");
  ASSERT_NE(script, nullptr);
  s.runner->frame(s.app);
  queue_session_window_request(*s.ctx,
                               {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
  const auto win = s.window_of(transfer_window_id({1, 7}));
  ASSERT_TRUE(win);
  s.pump(0.5);
  EXPECT_NE(s.xprop(*win, "WM_CLASS").find("\"ostrel-client\""), std::string::npos);
  EXPECT_TRUE(s.runner->save_screenshot_png(transfer_window_id({1, 7}), s.app,
                                            (shots_dir() / "transfer-window.png").string()));
  const auto dir =
      std::filesystem::temp_directory_path() / ("ostrel-xdnd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto a = dir / "rapor 1.pdf";
  const auto b = dir / "notlar.txt";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  // A drag the window did not answer is dropped again, as a person would:
  // now and then, on a loaded machine, the first one goes unanswered (the
  // drag source gives up after a few seconds and says at which step).
  testing::Desktop::Result result;
  for (int attempt = 0; attempt < 3 && result.exit_code != 0; ++attempt) {
    result = s.run_pumping("/usr/bin/python3",
                           {script, "Dosya Aktarımı · Ayşe", a.string(), b.string()});
    if (result.exit_code != 0) {
      std::cerr << "drop " << attempt + 1 << " not taken: " << result.out << "\n";
      s.pump(0.5);
    }
  }
  EXPECT_EQ(result.exit_code, 0) << result.out;
  // SDL hands the files over one by one: one send or several, in order.
  const std::vector<std::filesystem::path> want = {a, b};
  std::vector<std::filesystem::path> sent;
  EXPECT_TRUE(s.pump_until([&] {
    sent.clear();
    for (const auto& c : s.commands) {
      const auto* t = std::get_if<viewer::SessionTransfer>(&c);
      const auto* send = t ? std::get_if<ft::command::SendPaths>(&t->command) : nullptr;
      if (send && t->session == 7) {
        sent.insert(sent.end(), send->paths.begin(), send->paths.end());
      }
    }
    return sent == want;
  }));
  EXPECT_EQ(sent, want);
  std::filesystem::remove_all(dir);
}

// The chat window's composer at its default size in both palettes: the
// field and the send button whole inside the window below the log, the
// button grey while nothing is typed and on the accent once text is; Enter
// sends what was typed.
TEST(TransferChatScreens, TheChatWindowsComposerIsWholeAndSendsWhatIsTyped) {
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  s.backend.records[7]->push_received_chat(
      "Merhaba, dosyayı gönderiyorum: https://ostrel.example/a");
  s.runner->frame(s.app);
  queue_session_window_request(*s.ctx,
                               {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
  const ui::ViewportId id = chat_window_id({1, 7});
  ASSERT_TRUE(s.window_of(id));
  s.pump(0.5);
  const ui::Rect window = ui::Rect::from_min_size({0, 0}, {420, 600});
  for (const bool dark : {false, true}) {
    s.dark = dark;
    s.pump(0.4);
    const std::string theme = dark ? "dark" : "light";
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const auto field = s.control(id, "Mesaj yazın…");
    const auto send = s.control(id, "Gönder");
    ASSERT_TRUE(field && send) << theme;
    for (const auto* c : {&*field, &*send}) {
      EXPECT_TRUE(window.contains(c->rect.min) && window.contains(c->rect.max))
          << theme << ": " << c->info.label << " outside the window";
      EXPECT_GT(c->rect.min.y, 440.0f) << theme << ": " << c->info.label << " not at the bottom";
    }
    const auto shot = s.shot(id, "chat-window-" + theme);
    ASSERT_TRUE(shot) << theme;
    screens::probe_near(*shot, ("the send button, nothing typed, " + theme).c_str(), send->rect,
                        p.neutral_fill, 6);
    screens::probe_near(*shot, ("the composer's outline, " + theme).c_str(), field->rect.expand(10),
                        p.border, 8);
  }
  // Typed into with XTest: the send button takes the accent; Enter sends.
  s.dark = false;
  s.pump(0.3);
  const auto field = s.control(id, "Mesaj yazın…");
  ASSERT_TRUE(field);
  s.xdotool_at(id, field->rect.center(), {"click", "1"});
  s.run_pumping("/usr/bin/xdotool", {"type", "--delay", "30", "selam"});
  ASSERT_TRUE(s.pump_until([&] {
    const auto send = s.control(id, "Gönder");
    return send && send->info.enabled;
  })) << "the send button is not enabled after typing";
  const auto send = s.control(id, "Gönder");
  const auto typed = s.shot(id, "chat-window-typed");
  ASSERT_TRUE(typed);
  screens::probe_near(*typed, "the send button, text typed", send->rect, LIGHT_PALETTE.accent_fill,
                      6);
  s.run_pumping("/usr/bin/xdotool", {"key", "Return"});
  const auto composer_text = [&] {
    const auto st = s.ctx->data_get<chat::ChatComposerState>(chat::chat_composer_id({1, 7}));
    return st ? "\"" + st->text + "\"" + (st->error ? " (" + *st->error + ")" : "") : "none";
  };
  EXPECT_TRUE(s.pump_until([&] {
    return s.backend.records[7]->read([](const se::ExtrasState& st) {
      for (const auto& e : st.chat.entries) {
        if (e.kind == se::ChatEntryKind::Sent && e.text == "selam") {
          return true;
        }
      }
      return false;
    });
  })) << "Enter did not send what was typed; the composer holds "
      << composer_text();
}

// Scrolled up with the wheel, the log shows "En alta git"; two messages
// later the pill reads "2 yeni mesaj" on the accent, in both palettes.
TEST(TransferChatScreens, TheNewMessagesPillInBothPalettes) {
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  for (int i = 0; i < 40; ++i) {
    s.backend.records[7]->push_received_chat("Mesaj " + std::to_string(i + 1));
  }
  s.runner->frame(s.app);
  queue_session_window_request(*s.ctx,
                               {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
  const ui::ViewportId id = chat_window_id({1, 7});
  ASSERT_TRUE(s.window_of(id));
  s.pump(0.5);
  EXPECT_TRUE(s.control(id, "Mesaj 40")) << "a new log starts at its end";
  EXPECT_FALSE(s.control(id, "En alta git"));
  s.xdotool_at(id, {210.0f, 250.0f}, {"click", "--repeat", "12", "4"});
  ASSERT_TRUE(s.pump_until([&] { return s.control(id, "En alta git").has_value(); }));
  s.backend.records[7]->push_received_chat("Yeni bir mesaj");
  s.backend.records[7]->push_received_chat("Bir tane daha");
  ASSERT_TRUE(s.pump_until([&] { return s.control(id, "2 yeni mesaj").has_value(); }));
  for (const bool dark : {false, true}) {
    s.dark = dark;
    s.pump(0.4);
    const std::string theme = dark ? "dark" : "light";
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const auto pill = s.control(id, "2 yeni mesaj");
    ASSERT_TRUE(pill) << theme;
    const auto shot = s.shot(id, "chat-window-pill-" + theme);
    ASSERT_TRUE(shot) << theme;
    screens::probe_near(*shot, ("the pill's accent, " + theme).c_str(), pill->rect.shrink(6.0f),
                        p.accent_fill, 6);
  }
  // Its click brings the newest message back.
  s.dark = false;
  s.pump(0.3);
  s.xdotool_at(id, s.control(id, "2 yeni mesaj")->rect.center(), {"click", "1"});
  EXPECT_TRUE(s.pump_until([&] { return !s.control(id, "2 yeni mesaj"); }));
  EXPECT_TRUE(s.control(id, "Bir tane daha"));
}

// The other computer's share folder at the bottom of the transfer window,
// scrolled into view: each row's tile, name, size and button whole inside
// the window and in their order, in both palettes.
TEST(TransferChatScreens, TheOtherComputersShareFolderIsWholeInTheTransferWindow) {
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  auto& view = s.backend.viewer.session_transfers[0].second;
  view.listing_entries = {{"Belgeler", true, 0},
                          {"notlar.txt", false, 2048},
                          {"Fatura 2025.pdf", false, 1'200'000},
                          {"kurulum paketi.zip", false, 48'000'000}};
  s.runner->frame(s.app);
  queue_session_window_request(*s.ctx,
                               {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
  const ui::ViewportId id = transfer_window_id({1, 7});
  ASSERT_TRUE(s.window_of(id));
  s.pump(0.5);
  s.xdotool_at(id, {380.0f, 320.0f}, {"click", "--repeat", "30", "5"});
  const ui::Rect window = ui::Rect::from_min_size({0, 0}, {760, 640});
  const auto inside = [&](const ui::Rect& r) {
    return window.contains(r.min) && window.contains(r.max);
  };
  const bool in_view = s.pump_until([&] {
    const auto last = s.control(id, "kurulum paketi.zip");
    return last && inside(last->rect);
  });
  if (!in_view) {
    (void)s.shot(id, "transfer-window-share-not-in-view");
    for (const auto& n : s.runner->accessibility(id)) {
      std::cerr << n.info.label << " " << n.rect.min.x << "," << n.rect.min.y << " " << n.rect.max.x
                << "," << n.rect.max.y << "\n";
    }
  }
  ASSERT_TRUE(in_view) << "the share folder's last row never came into view";
  for (const bool dark : {false, true}) {
    s.dark = dark;
    s.pump(0.4);
    const std::string theme = dark ? "dark" : "light";
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    const auto shot = s.shot(id, "transfer-window-share-" + theme);
    ASSERT_TRUE(shot) << theme;
    const auto nodes = s.runner->accessibility(id);
    for (const char* name : {"Belgeler", "notlar.txt", "Fatura 2025.pdf", "kurulum paketi.zip"}) {
      SCOPED_TRACE(std::string(theme) + " " + name);
      const auto label = s.control(id, name);
      ASSERT_TRUE(label);
      EXPECT_TRUE(inside(label->rect));
      EXPECT_GT(label->rect.width(), 20.0f) << "the name has no room";
      // The row's button stands right of the name, inside the window.
      std::optional<ui::AccessNode> button;
      for (const auto& n : nodes) {
        if ((n.info.type == ui::WidgetType::Button || n.info.type == ui::WidgetType::ImageButton) &&
            std::abs(n.rect.center().y - label->rect.center().y) < 12.0f &&
            n.rect.min.x > label->rect.max.x) {
          button = n;
        }
      }
      ASSERT_TRUE(button) << "no button on the row";
      EXPECT_TRUE(inside(button->rect));
      // The tile left of the name, in the kind's colour (a folder and a
      // text document both in the accent).
      if (std::string_view(name) == "Belgeler" || std::string_view(name) == "notlar.txt") {
        const ui::Rect tile =
            ui::Rect::from_min_max({label->rect.min.x - 44.0f, label->rect.center().y - 15.0f},
                                   {label->rect.min.x - 8.0f, label->rect.center().y + 15.0f});
        // Its fill: the kind's colour (in the dark palette mixed 32 % toward
        // white) at alpha 30 over the card.
        const ui::Color32 kind = dark ? ui::Color32::from_rgb(0x92, 0xBB, 0xFF) : p.accent;
        const auto over = [](std::uint8_t under, std::uint8_t top) {
          return static_cast<std::uint8_t>((under * 225 + top * 30) / 255);
        };
        const ui::Color32 fill = ui::Color32::from_rgb(
            over(p.surface.r, kind.r), over(p.surface.g, kind.g), over(p.surface.b, kind.b));
        screens::probe_near(*shot, "the row's tile", tile, fill, 4);
      }
    }
  }
}

// The forwarding form at the tools window's default size fills its width:
// the three captions on one line, "Hedef port"'s field near the right edge.
TEST(TransferChatScreens, TheForwardingFormTakesTheToolsWindowsWidth) {
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  s.backend.records[7]->set_viewer_features({true, true, true});
  s.backend.records[7]->set_session_grants("Ayşe", true, true);
  s.runner->frame(s.app);
  tools::request_tools_window(*s.ctx, 7, tools::ToolsTab::Forwards);
  const ui::ViewportId id = ui::Id::new_("ostrel-session-tools").with(std::uint64_t{7});
  ASSERT_TRUE(s.window_of(id));
  s.pump(0.5);
  for (const bool dark : {false, true}) {
    s.dark = dark;
    s.pump(0.4);
    const std::string theme = dark ? "dark" : "light";
    const auto shot = s.shot(id, "tools-forwarding-" + theme);
    ASSERT_TRUE(shot) << theme;
    const auto local = s.control(id, "Yerel port");
    const auto host = s.control(id, "Hedef adres");
    const auto port = s.control(id, "Hedef port");
    ASSERT_TRUE(local && host && port) << theme;
    EXPECT_NEAR(local->rect.min.y, port->rect.min.y, 1.0f) << theme << ": the captions' line";
    EXPECT_NEAR(host->rect.min.y, port->rect.min.y, 1.0f) << theme;
    EXPECT_LT(port->rect.height(), 24.0f) << theme << ": \"Hedef port\" wraps";
    // The last field ends near the window's right edge (the form had about
    // 295 points of a wide window).
    float right = 0.0f;
    for (const auto& n : s.runner->accessibility(id)) {
      if (n.info.type == ui::WidgetType::TextEdit) {
        right = std::max(right, n.rect.max.x);
      }
    }
    EXPECT_GT(right, 760.0f - 80.0f) << theme << ": the form does not take the window's width";
  }
}

}  // namespace
}  // namespace ostrel::client_ui
