// The sessions' chat and transfer windows as real windows on a private
// desktop (Xvfb with openbox): the chat window maps titled "Sohbet · {peer}"
// with the class "ostrel-client" and is above other windows while a new
// message highlights it; files dropped on the transfer window by an XDND
// drag source (xdnd_drop.py, python3-xlib) become the session's send command
// with their paths. A screenshot of each window lands in gui-transfer-chat/
// of the build tree.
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
#include "ostrel/session-extras/state.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"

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
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(current_palette().background))
          .show(c, [&](ui::Ui& ui) { ui.label("ostrel"); });
      const AppView a = backend.app;
      const ViewerView v = backend.viewer;
      WindowsFrame frame{a, v, backend, window, actions, commands, c.input().time};
      show_chat_transfer_windows(c, frame);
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

}  // namespace
}  // namespace ostrel::client_ui
