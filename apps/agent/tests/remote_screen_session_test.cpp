// The remote-screen window in a real session: the local support service
// over TLS, the host's `ostrel stream-network --control` (the real
// executable and its capture helper) on an Xvfb display of its own, the
// supporter's session thread in this process, and the desktop program's
// windows (the real window glue) on a private desktop, with a backend that
// hands the window the session's own picture, pointer and input path. The
// window shows the host's test pattern, XTest typing and a click in it
// arrive on the host's display at the mapped position, and closing the
// window ends the session with one end command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../../../libs/client-ui/tests/fake_backend.hpp"
#include "child_lines.hpp"
#include "enrolled_host.hpp"
#include "ostrel/client_ui/app_shell.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/gui_driver.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "viewer/session_wrapper.hpp"
#include "viewer/viewer_services.hpp"

// Last: Xlib's macros would clash with the names above.
// clang-format off
#include "x11_input_client.hpp"
// clang-format on

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "correct horse battery";
constexpr std::uint64_t kSession = 1;
const std::string kWindowTitle = "Host PC · ostrel";
// The host's test pattern: the left half red, the right half blue.
const testing::Rgb kRed{224, 32, 32};
const testing::Rgb kBlue{32, 64, 224};

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Paints the host display's root window with the test pattern.
bool paint_pattern(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return false;
  }
  const int s = DefaultScreen(d);
  const Window root = RootWindow(d, s);
  const int w = DisplayWidth(d, s);
  const int h = DisplayHeight(d, s);
  const Pixmap pixmap = XCreatePixmap(d, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                      static_cast<unsigned>(DefaultDepth(d, s)));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XSetForeground(d, gc, 0xE02020);
  XFillRectangle(d, pixmap, gc, 0, 0, static_cast<unsigned>(w / 2), static_cast<unsigned>(h));
  XSetForeground(d, gc, 0x2040E0);
  XFillRectangle(d, pixmap, gc, w / 2, 0, static_cast<unsigned>(w - w / 2),
                 static_cast<unsigned>(h));
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pixmap);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// The GUI's backend: one connected session whose picture, pointer and
// input path are the session hub's; the end command stops the session.
class SessionBackend : public client_ui::test::FakeBackend {
 public:
  SessionBackend(std::shared_ptr<ViewerShared> hub, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<std::atomic<int>> ends, std::shared_ptr<std::atomic<bool>> quit)
      : hub_(std::move(hub)),
        stop_(std::move(stop)),
        ends_(std::move(ends)),
        quit_(std::move(quit)) {
    app.language = static_cast<std::uint8_t>(i18n::Language::Turkish);
  }
  client_ui::ViewerView viewer_state() override {
    client_ui::ViewerView v;
    const auto state = hub_->snapshot_state();
    if (state.active_session && state.active_session->phase == ConnectPhase::Connected) {
      client_ui::ViewerSessionInfo s;
      s.session = kSession;
      s.peer_name = "Host PC";
      s.peer_code = "123456789";
      s.phase = client_ui::ViewerPhase::Connected;
      s.view_only = !state.active_session->control;
      v.sessions.push_back(s);
    }
    return v;
  }
  bool is_exiting() override { return quit_->load(); }
  void install_repaint_hook(client_ui::RepaintHook hook) override {
    hub_->set_repaint_hook(std::move(hook));
  }
  void route_viewer_command(client_ui::ViewerCommand command) override {
    if (const auto* end = std::get_if<client_ui::viewer::EndSession>(&command);
        end != nullptr && end->session == kSession) {
      ends_->fetch_add(1);
      stop_->store(true);
    }
  }
  std::optional<client_ui::RemotePicture> latest_picture(std::uint64_t session) override {
    auto p = session == kSession ? hub_->latest_picture() : std::nullopt;
    if (!p) {
      return std::nullopt;
    }
    return client_ui::RemotePicture{p->rgba, p->sequence, static_cast<std::uint32_t>(p->width),
                                    static_cast<std::uint32_t>(p->height), p->bgra};
  }
  void note_picture_shown(std::uint64_t session, std::optional<std::uint64_t> seq) override {
    if (session == kSession) {
      hub_->note_picture_shown(seq);
    }
  }
  std::optional<client_ui::RemoteCursor> remote_cursor(std::uint64_t) override {
    return std::nullopt;
  }
  void send_input(std::uint64_t session, input_protocol::InputEvent event) override {
    if (session == kSession) {
      hub_->send_input(std::move(event));
    }
  }
  bool text_input(std::uint64_t) override { return hub_->text_input.load(); }

 private:
  std::shared_ptr<ViewerShared> hub_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<int>> ends_;
  std::shared_ptr<std::atomic<bool>> quit_;
};

// Where the pattern shows in an image of the window below its top bar
// (whose accent and end buttons have colours of their own): the smallest
// rectangle holding both colours (window pixels).
struct Found {
  double red_share = 0.0, blue_share = 0.0;
  double red_x = 0.0, blue_x = 0.0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Found find_pattern(const testing::GuiImage& image) {
  Found f;
  const auto red = testing::colour_spread(image, kRed, 40);
  const auto blue = testing::colour_spread(image, kBlue, 40);
  f.red_share = red.share;
  f.blue_share = blue.share;
  f.red_x = red.x;
  f.blue_x = blue.x;
  f.x0 = image.width;
  f.y0 = image.height;
  // The bar is one row of 48 points from 820 points wide, else two (74);
  // one pixel a point here.
  const int bar = image.width >= 820 ? 48 : 74;
  for (int y = bar; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto c = image.at(x, y);
      if (testing::colour_distance(c, kRed) < 24 || testing::colour_distance(c, kBlue) < 24) {
        f.x0 = std::min(f.x0, x);
        f.y0 = std::min(f.y0, y);
        f.x1 = std::max(f.x1, x + 1);
        f.y1 = std::max(f.y1, y + 1);
      }
    }
  }
  return f;
}

TEST(RemoteScreenSession, TheWindowShowsTheHostAndItsInputArrivesThere) {
  testing::SupportService service;
  service.trust_in_environment();
  auto host_display = testing::Xvfb::start(640, 480);
  ASSERT_TRUE(host_display) << "Xvfb is needed";
  ASSERT_TRUE(paint_pattern(host_display->display()));
  testing::TempDir dir;
  const auto access = dir / "access.json";
  ::setenv("OSTREL_UI_ACCESS_FILE", access.c_str(), 1);
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "no Xvfb or openbox";
  }

  // The host and the supporter's session.
  const std::string email = "screen@example.test";
  ASSERT_TRUE(test::enrol_host(
      service, {"org-rs", "dev-rs", email, kPassword, dir / "id", dir / "trust.json"}));
  write_file(
      dir / "profile.json",
      R"({"version": 1, "bind_ip": "127.0.0.1", "scope": {"mode": "loopback", "peer_ips": ["127.0.0.1"],)"
      R"( "relay_ips": ["127.0.0.1"]}})");
  std::filesystem::create_directories(dir / "home" / "received");
  auto client =
      controller_client::login_with_password(service.https_origin(), email, kPassword, "", "");
  ASSERT_TRUE(client);
  auto hub = ViewerShared::create();
  ViewerSessionParams params;
  params.target_device_id = "dev-rs";
  params.peer_name = "Host PC";
  params.peer_keys_path = dir / "home" / "peer-keys.json";
  params.outgoing_queue_path = dir / "home" / "controller-outgoing.json";
  params.share_folder = dir / "home" / "received";
  params.hub = hub;
  params.services = controller_services(std::move(*client));
  params.env.media_worker = false;
  auto stop = params.stop;
  std::thread session([p = std::move(params)]() mutable { run_power_reconnect(p); });
  struct Joiner {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread& t;
    ~Joiner() {
      stop->store(true);
      t.join();
    }
  } joiner{stop, session};

  std::unique_ptr<test::ChildLines> host;
  const auto until = Clock::now() + 30s;
  while (!host && Clock::now() < until) {
    const auto model = service.model();
    for (const auto& s : model["sessions"]) {
      if (s.value("target_device_id", "") == "dev-rs") {
        host = std::make_unique<test::ChildLines>(
            (testing::binary_dir() / "apps" / "agent" / "ostrel").string(),
            std::vector<std::string>{
                "stream-network", service.https_origin(), (dir / "id").string(),
                s["session_id"].get<std::string>(), (dir / "trust.json").string(),
                (dir / "profile.json").string(), "direct",
                // Its own capture helper; mouse and keyboard granted.
                (testing::binary_dir() / "apps" / "agent" / "ostrel").string(), "--control"},
            std::vector<std::string>{"DISPLAY=" + host_display->display(),
                                     "SSL_CERT_FILE=" + service.ca_file().string()});
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(host && host->started()) << "the session never became pending";

  // The checks run beside the window loop, which runs on this thread.
  auto ends = std::make_shared<std::atomic<int>>(0);
  auto quit = std::make_shared<std::atomic<bool>>(false);
  struct Outcome {
    std::string failure;
    Found found;
    std::vector<std::uint32_t> typed;
    std::pair<int, int> host_pointer{-1, -1};
    std::pair<int, int> expected_pointer{0, 0};
    bool clicked = false;
    bool window_gone = false;
  } out;
  std::thread driver([&] {
    struct Quit {
      std::shared_ptr<std::atomic<bool>> q;
      ~Quit() { q->store(true); }
    } quit_at_end{quit};
    testing::GuiDriver gui(desktop->display(), access);
    if (!gui.ok()) {
      out.failure = "no XTest on the supporter's display";
      return;
    }
    const auto window = gui.wait_window(kWindowTitle, 90s);
    if (!window) {
      out.failure = "no remote-screen window: " + gui.describe() + host->log();
      return;
    }
    // The picture: both halves of the pattern, red on the left, in the
    // same place twice a second apart (the window fits itself to the
    // picture once it settled).
    const auto shown_until = Clock::now() + 60s;
    std::optional<Found> last;
    while (Clock::now() < shown_until) {
      if (auto image = gui.capture(window->x11_window)) {
        out.found = find_pattern(*image);
        const bool both = out.found.red_share > 0.05 && out.found.blue_share > 0.05;
        if (both && last && last->x0 == out.found.x0 && last->x1 == out.found.x1 &&
            last->y0 == out.found.y0 && last->y1 == out.found.y1) {
          break;
        }
        last = both ? std::optional(out.found) : std::nullopt;
      }
      std::this_thread::sleep_for(1s);
    }
    if (out.found.red_share <= 0.05 || out.found.blue_share <= 0.05) {
      out.failure = "the pattern never showed";
      return;
    }
    // The host's own input client covers its screen from now on.
    test::XInputClient input(host_display->display());
    if (!input.ok()) {
      out.failure = "no input client on the host";
      return;
    }
    gui.activate(window->x11_window);
    std::this_thread::sleep_for(500ms);
    // A click a quarter across and a quarter down the picture.
    const Found& f = out.found;
    const int cx = f.x0 + (f.x1 - f.x0) / 4;
    const int cy = f.y0 + (f.y1 - f.y0) / 4;
    out.expected_pointer = {(cx - f.x0) * 640 / (f.x1 - f.x0), (cy - f.y0) * 480 / (f.y1 - f.y0)};
    gui.click_at(window->x11_window, cx, cy);
    const auto clicks = input.take(2, 20s);
    out.clicked = clicks.size() == 2 && clicks[0].kind == test::XInputRecord::kButtonDown &&
                  clicks[0].detail == 1 && clicks[1].kind == test::XInputRecord::kButtonUp;
    out.host_pointer = input.pointer();
    // Typing in the window types on the host.
    gui.type_text("ostrel");
    out.typed = test::XInputClient::typed(input.take(12, 20s));
    // Closing the window ends the session.
    gui.close_window(window->x11_window);
    out.window_gone = gui.wait_window_gone(kWindowTitle, 30s);
    std::this_thread::sleep_for(300ms);
  });

  auto backend = std::make_unique<SessionBackend>(hub, stop, ends, quit);
  const auto ran =
      client_ui::create_main_window(std::move(backend), client_ui::MainWindowOptions{});
  driver.join();
  ::unsetenv("OSTREL_UI_ACCESS_FILE");
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(out.failure.empty()) << out.failure;
  EXPECT_LT(out.found.red_x, out.found.blue_x);
  EXPECT_TRUE(out.clicked);
  EXPECT_NEAR(out.host_pointer.first, out.expected_pointer.first, 4);
  EXPECT_NEAR(out.host_pointer.second, out.expected_pointer.second, 4);
  EXPECT_EQ(out.typed, (std::vector<std::uint32_t>{'o', 's', 't', 'r', 'e', 'l'}));
  EXPECT_TRUE(out.window_gone);
  EXPECT_EQ(ends->load(), 1);
}

}  // namespace
}  // namespace ostrel::agent
