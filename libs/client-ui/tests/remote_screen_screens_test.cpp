// The remote-screen window on a private desktop (Xvfb and openbox, a 1920 x
// 1080 screen), drawn by the shell over the recording fake at its default
// size, in both palettes: the bar's "Sohbet" button with its unread badge,
// the end button filled in red and whole inside the bar (also on the second
// row of a window narrower than 820 points, on an 800 x 600 screen), the
// actions menu opened by an XTest click with its chat row, and files
// dragged over the picture by an XDND drag source (xdnd_drop.py) showing the
// drop overlay (and over the transfer window), a drop on the picture
// becoming the session's send command. Screenshots in gui-remote-screen/ of
// the build tree, with colour probes at the badge, the row's icon tile and
// the overlay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "../src/pages/panes/session_panes.hpp"
#include "../src/shell/client_app.hpp"
#include "../src/shell/session_windows.hpp"
#include "fake_backend.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace ft = file_transfer;
namespace se = session_extras;

constexpr std::uint64_t kSession = 7;
const std::string kTitle = "Ayşe · ostrel";

std::filesystem::path shots_dir() {
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const auto dir = std::filesystem::path(bin ? bin : ".") / "gui-remote-screen";
  std::filesystem::create_directories(dir);
  return dir;
}

// A still picture of four coloured quadrants, as a host's screen.
RemotePicture quadrants(std::uint32_t w, std::uint32_t h) {
  auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool right = x >= w / 2;
      const bool bottom = y >= h / 2;
      const std::array<std::uint8_t, 4> c =
          !bottom ? (right ? std::array<std::uint8_t, 4>{40, 160, 80, 255}
                           : std::array<std::uint8_t, 4>{190, 50, 50, 255})
                  : (right ? std::array<std::uint8_t, 4>{210, 190, 40, 255}
                           : std::array<std::uint8_t, 4>{50, 80, 190, 255});
      std::copy(c.begin(), c.end(), px->begin() + (std::size_t{y} * w + x) * 4);
    }
  }
  return RemotePicture{px, 1, w, h};
}

struct Screen {
  std::unique_ptr<testing::Desktop> desktop;
  std::shared_ptr<ui::Context> ctx;
  std::unique_ptr<window_glue::Runner> runner;
  test::FakeBackend backend;
  std::shared_ptr<se::ExtrasShared> extras;
  MainWindowState window;
  AppActions actions;
  ViewerCommands commands;
  bool dark = false;
  // Each window's hovered files as its last input had them.
  std::map<ui::ViewportId, std::size_t> hovering;
  window_glue::Runner::AppUi app;
  const ui::ViewportId id = remote_screen_viewport_id(kSession);

  // The private desktop's screen size.
  int screen_width = 1920;
  int screen_height = 1080;

  bool start() {
    testing::Desktop::Options o;
    o.width = screen_width;
    o.height = screen_height;
    desktop = testing::Desktop::start(o);
    if (!desktop) {
      return false;
    }
    ctx = ui::Context::create();
    install_fonts(*ctx);
    window_glue::RunnerOptions ro;
    ro.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size({320.0f, 200.0f});
    auto r = window_glue::Runner::create(ro, ctx);
    if (!r) {
      ADD_FAILURE() << r.error();
      return false;
    }
    runner = std::move(*r);
    runner->set_input_observer([this](ui::ViewportId v, const ui::RawInput& in) {
      hovering[v] = in.hovered_files.size();
    });
    ViewerSessionInfo s;
    s.session = kSession;
    s.peer_name = "Ayşe";
    s.phase = ViewerPhase::Connected;
    backend.viewer.sessions = {s};
    backend.pictures[kSession] = quadrants(1920, 1080);
    ft::TransfersView view;
    view.connected = true;
    view.peer_send = true;
    view.peer_receive = true;
    backend.viewer.session_transfers = {{kSession, view}};
    extras = se::ExtrasShared::create();
    extras->set_viewer_features({true, true, true});
    extras->set_session_grants("Ayşe", true, true);
    for (const char* text : {"Merhaba", "Ekranı görüyor musunuz?", "Dosyayı gönderdim\nikinci"}) {
      extras->push_received_chat(text);
    }
    backend.viewer_extras[kSession] = extras;
    app = [this](ui::Context& c) {
      set_theme_dark(c, dark);
      ui::CentralPanel()
          .frame(ui::Frame::none().with_fill(current_palette().background))
          .show(c, [&](ui::Ui& ui) { ui.label("ostrel"); });
      const AppView a = backend.app;
      const ViewerView v = backend.viewer;
      WindowsFrame frame{a, v, backend, window, actions, commands, c.input().time};
      show_remote_screen_windows(c, frame);
      show_chat_transfer_windows(c, frame);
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
  // Room for a starved machine: a passing test goes on as soon as it is done.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      runner->step(app, 0.02);
      if (done()) {
        return true;
      }
    }
    return false;
  }
  std::optional<unsigned long> window_of(ui::ViewportId v) {
    std::optional<unsigned long> x;
    pump_until([&] {
      for (const auto& w : runner->window_ids()) {
        if (w == v && runner->x11_window(w) != 0) {
          x = runner->x11_window(w);
        }
      }
      return x.has_value();
    });
    return x;
  }
  // A program started on a starved machine (Python with its X modules) may
  // take long to come up; the drag source's own waits end well before.
  static constexpr std::chrono::seconds kProgramLimit = 120s;
  testing::Desktop::Result run(const std::string& program, const std::vector<std::string>& args) {
    return desktop->run(program, args, {}, kProgramLimit);
  }
  // A click with XTest at a point of a window (points at scale 1).
  void click(unsigned long x11, ui::Pos2 at) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      run("/usr/bin/xdotool",
          {"mousemove", "--window", std::to_string(x11), std::to_string(static_cast<int>(at.x)),
           std::to_string(static_cast<int>(at.y)), "click", "1"});
      done = true;
    });
    pump_until([&] { return done.load(); });
    t.join();
    pump(0.3);
  }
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
};

TEST(RemoteScreenScreens, TheChatButtonWithItsBadgeAndTheMenusChatRowInBothPalettes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  const auto x11 = s.window_of(s.id);
  ASSERT_TRUE(x11);
  // The window has settled at its size and fitted itself to the picture.
  s.pump(1.5);
  for (const bool dark : {false, true}) {
    s.dark = dark;
    const std::string theme = dark ? "dark" : "light";
    s.pump(0.3);
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    // The bar's chat button and its badge of three at its top right corner.
    const auto chat = screens::control(*s.runner, s.id, "Sohbet");
    ASSERT_TRUE(chat) << theme;
    const auto bar = s.shot(s.id, "chat-badge-" + theme);
    ASSERT_TRUE(bar) << theme;
    const ui::Rect badge =
        ui::Rect::from_center_size({chat->max.x - 3.0f, chat->min.y + 3.0f}, {12.0f, 12.0f});
    screens::probe_near(*bar, ("badge " + theme).c_str(), badge, count_badge_color(p.danger, dark),
                        12);
    // The menu opens over the picture with the chat row in it.
    const auto menu = screens::control(*s.runner, s.id, "İşlemler");
    ASSERT_TRUE(menu) << theme;
    s.click(*x11, menu->center());
    ASSERT_TRUE(s.pump_until([&] {
      return screens::control(*s.runner, s.id, "Sohbeti aç").has_value();
    })) << theme;
    const auto row = screens::control(*s.runner, s.id, "Sohbeti aç");
    const auto files = screens::control(*s.runner, s.id, "Dosyalar");
    ASSERT_TRUE(row && files) << theme;
    EXPECT_GT(row->min.y, files->max.y) << theme;
    const auto opened = s.shot(s.id, "menu-chat-row-" + theme);
    ASSERT_TRUE(opened) << theme;
    // The row's icon tile at its left, in the accent's tint, with the icon.
    const ui::Rect tile =
        ui::Rect::from_min_size({row->min.x + 8.0f, row->center().y - 16.0f}, {32.0f, 32.0f});
    screens::probe_near(*opened, ("chat row icon " + theme).c_str(), tile, p.accent, 40);
    // The row is inside the window and drawn over the picture's area.
    EXPECT_GT(row->min.y, 48.0f) << theme;
    // Closed again with a click on its button.
    s.click(*x11, menu->center());
    EXPECT_TRUE(s.pump_until([&] {
      return !screens::control(*s.runner, s.id, "Sohbeti aç").has_value();
    })) << theme;
  }
}

// "Sonlandır" filled in red with its white label and stop icon, whole inside
// the bar: on one row at the default size, and on the second row of a
// window narrower than 820 points (an 800 x 600 screen), where it ran under
// the picture.
TEST(RemoteScreenScreens, TheEndButtonIsFilledRedAndWholeInsideTheBarInBothPalettes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  for (const bool narrow : {false, true}) {
    Screen s;
    if (narrow) {
      s.screen_width = 800;
      s.screen_height = 600;
    }
    if (!s.start()) {
      GTEST_SKIP() << "Xvfb and openbox are needed";
    }
    ASSERT_TRUE(s.window_of(s.id));
    s.pump(1.5);
    for (const bool dark : {false, true}) {
      s.dark = dark;
      const std::string name =
          std::string("end-button-") + (narrow ? "narrow-" : "wide-") + (dark ? "dark" : "light");
      s.pump(0.3);
      const auto end = screens::control(*s.runner, s.id, "Sonlandır");
      const auto menu = screens::control(*s.runner, s.id, "İşlemler");
      ASSERT_TRUE(end && menu) << name;
      const auto shot = s.shot(s.id, name);
      ASSERT_TRUE(shot) << name;
      const float width = static_cast<float>(shot->image.width) / shot->ppp;
      // The bar on two rows below 820 points: the button under the menu's
      // row and above the picture's top (74).
      EXPECT_EQ(width < 820.0f, narrow) << name << ": " << width;
      const float bar = narrow ? 74.0f : 48.0f;
      EXPECT_LE(end->max.y, bar) << name;
      if (narrow) {
        EXPECT_GE(end->min.y, menu->max.y - 4.0f) << name;
      }
      const ui::Color32 fill = ui::Color32::from_rgb(0xB5, 0x30, 0x41);
      const ui::Color32 label =
          dark ? ui::Color32::from_rgb(0xF8, 0xFA, 0xFD) : ui::Color32::white();
      // The fill at its left edge's middle and just above its bottom edge.
      screens::probe_fill(*shot, (name + ": fill").c_str(), {end->min.x + 4.0f, end->center().y},
                          fill, 4);
      screens::probe_fill(*shot, (name + ": bottom edge").c_str(),
                          {end->center().x, end->max.y - 2.0f}, fill, 4);
      screens::probe_near(*shot, (name + ": label").c_str(), *end, label, 24);
    }
  }
}

TEST(RemoteScreenScreens, FilesDraggedOverThePictureShowTheDropOverlayAndADropSendsThem) {
  i18n::set_ui_language(i18n::Language::Turkish);
  Screen s;
  if (!s.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  const char* script = std::getenv("OSTREL_XDND_DROP");
  ASSERT_NE(script, nullptr);
  ASSERT_TRUE(s.window_of(s.id));
  s.pump(1.5);
  const auto dir =
      std::filesystem::temp_directory_path() / ("ostrel-rs-drop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto a = dir / "rapor 1.pdf";
  const auto b = dir / "çizim.png";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  // Hovers the files over a window while `during` runs, then leaves it (the
  // source hovers while its flag file exists).
  const auto flag = dir / "hovering";
  const auto hover = [&](const std::string& title, const std::function<void()>& during) {
    std::ofstream(flag) << "1";
    std::atomic<bool> finished{false};
    testing::Desktop::Result result;
    std::thread t([&] {
      result = s.run("/usr/bin/python3", {script, "--hover-while", flag.string(), "--leave", title,
                                          a.string(), b.string()});
      finished = true;
    });
    during();
    std::filesystem::remove(flag);
    s.pump_until([&] { return finished.load(); }, Screen::kProgramLimit);
    t.join();
    EXPECT_EQ(result.exit_code, 0) << result.out;
  };
  for (const bool dark : {false, true}) {
    s.dark = dark;
    const std::string theme = dark ? "dark" : "light";
    const Palette& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    s.pump(0.3);
    hover(kTitle, [&] {
      ASSERT_TRUE(s.pump_until([&] { return s.hovering[s.id] == 2; }, Screen::kProgramLimit))
          << theme;
      s.pump(0.2);
      const auto shot = s.shot(s.id, "drop-overlay-" + theme);
      ASSERT_TRUE(shot) << theme;
      // The overlay covers the picture below the bar: its glyph and circle
      // in the accent colour above the centre, the title below it.
      const ui::Rect whole = ui::Rect::from_min_size(
          {0, 0}, {static_cast<float>(shot->image.width), static_cast<float>(shot->image.height)});
      const ui::Rect area = ui::Rect::from_min_max({0.0f, 48.0f}, whole.max);
      const ui::Pos2 c = area.center();
      screens::probe_near(*shot, ("overlay glyph " + theme).c_str(),
                          ui::Rect::from_center_size({c.x, c.y - 30.0f}, {24.0f, 24.0f}), p.accent,
                          24);
      screens::probe_near(*shot, ("overlay title " + theme).c_str(),
                          ui::Rect::from_center_size({c.x, c.y + 18.0f}, {80.0f, 20.0f}), p.text,
                          40);
      // The picture's own colours are veiled away from the overlay's middle.
      const ui::Color32 veiled = shot->at({area.min.x + 60.0f, area.min.y + 60.0f});
      EXPECT_GT(screens::Shot::distance(veiled, ui::Color32::from_rgb(190, 50, 50)), 40)
          << theme << ": " << screens::hex(veiled);
    });
    EXPECT_TRUE(s.pump_until([&] { return s.hovering[s.id] == 0; })) << theme;
  }
  // The transfer window shows it too.
  s.dark = false;
  queue_session_window_request(
      *s.ctx, {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, kSession}});
  ASSERT_TRUE(s.window_of(transfer_window_id({1, kSession})));
  s.pump(0.5);
  const ui::ViewportId transfer = transfer_window_id({1, kSession});
  hover("Dosya Aktarımı · Ayşe", [&] {
    ASSERT_TRUE(s.pump_until([&] { return s.hovering[transfer] == 2; }, Screen::kProgramLimit));
    s.pump(0.2);
    const auto shot = s.shot(transfer, "drop-overlay-transfer-window");
    ASSERT_TRUE(shot);
    screens::probe_near(*shot, "the transfer window's overlay",
                        ui::Rect::from_center_size({static_cast<float>(shot->image.width) / 2.0f,
                                                    static_cast<float>(shot->image.height) / 2.0f},
                                                   {200.0f, 200.0f}),
                        LIGHT_PALETTE.accent, 24);
  });
  // A drop on the picture is the session's send command.
  s.commands.clear();
  testing::Desktop::Result result;
  for (int attempt = 0; attempt < 3 && result.exit_code != 0; ++attempt) {
    std::atomic<bool> finished{false};
    std::thread t([&] {
      result = s.run("/usr/bin/python3", {script, kTitle, a.string(), b.string()});
      finished = true;
    });
    s.pump_until([&] { return finished.load(); }, Screen::kProgramLimit);
    t.join();
  }
  EXPECT_EQ(result.exit_code, 0) << result.out;
  std::vector<std::filesystem::path> sent;
  EXPECT_TRUE(s.pump_until([&] {
    sent.clear();
    for (const auto& c : s.commands) {
      const auto* t = std::get_if<viewer::SessionTransfer>(&c);
      const auto* send = t ? std::get_if<ft::command::SendPaths>(&t->command) : nullptr;
      if (send && t->session == kSession) {
        sent.insert(sent.end(), send->paths.begin(), send->paths.end());
      }
    }
    return sent.size() == 2;
  }));
  EXPECT_EQ(sent, (std::vector<std::filesystem::path>{a, b}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::client_ui
