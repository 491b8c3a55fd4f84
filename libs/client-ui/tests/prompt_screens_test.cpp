// The host's prompt windows as the desktop program shows them, on a private
// desktop: the whole program's frames over the recording fake on the real
// window layer, the main window at its default size. The incoming-request
// window (main window minimised), the restart prompt, the changed-key
// prompt and the session notice window (the supporter records, the main
// window minimised), each in both palettes: screenshots in gui-prompts/ of
// the build tree, colour probes at their frames, buttons and notices, and
// where the windows opened on the monitor (the prompts centred across its
// width 16 points below its top, the notice window in its bottom right
// corner), read back with xwininfo.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "../src/shell/client_app.hpp"
#include "fake_backend.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/prompts/key_prompt.hpp"
#include "ostrel/client_ui/windows/prompts/notice_window.hpp"
#include "ostrel/client_ui/windows/prompts/power_prompt.hpp"
#include "ostrel/client_ui/windows/prompts/request_window.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using Clock = std::chrono::steady_clock;
using screens::Shot;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

std::string hex(unsigned long w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", w);
  return buf;
}

// The colour `c` at `alpha` over `under` (what a 1-point outline paints).
ui::Color32 over(ui::Color32 under, ui::Color32 c, int alpha) {
  auto mix = [&](int a, int b) {
    return static_cast<std::uint8_t>((b * alpha + a * (255 - alpha)) / 255);
  };
  return {mix(under.r, c.r), mix(under.g, c.g), mix(under.b, c.b), 255};
}

struct Program {
  std::unique_ptr<testing::Desktop> desktop;
  std::shared_ptr<ui::Context> ctx;
  std::unique_ptr<window_glue::Runner> runner;
  test::FakeBackend* backend = nullptr;
  std::unique_ptr<ClientApp> app;
  window_glue::Runner::AppUi frame;

  bool start() {
    testing::Desktop::Options o;
    o.width = kScreenWidth;
    o.height = kScreenHeight;
    desktop = testing::Desktop::start(o);
    if (!desktop) {
      return false;
    }
    i18n::set_ui_language(i18n::Language::Turkish);
    ctx = ui::Context::create();
    window_glue::RunnerOptions ro;
    ro.root.with_title("ostrel - Uzaktan Kontrol")
        .with_inner_size({1248.0f, 736.0f})
        .with_min_inner_size({820.0f, 520.0f})
        .with_app_id("ostrel-client");
    auto r = window_glue::Runner::create(ro, ctx);
    if (!r) {
      ADD_FAILURE() << r.error();
      return false;
    }
    runner = std::move(*r);
    auto owned = std::make_unique<test::FakeBackend>();
    backend = owned.get();
    backend->app.language = 0;
    backend->app.server_time = 1000;
    backend->app.connection_code = "482915736";
    backend->app.app_version = "1.4.2";
    app = std::make_unique<ClientApp>(std::move(owned), ClientAppSetup{});
    frame = [this](ui::Context& c) { app->frame(c); };
    return true;
  }
  void pump(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      runner->step(frame, 0.02);
      runner->frame(frame);
    }
  }
  // Pumps until the window is open (and a little more, for its height).
  bool open(ui::ViewportId id, double seconds = 10.0) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end && runner->x11_window(id) == 0) {
      pump(0.1);
    }
    pump(1.5);
    return runner->x11_window(id) != 0;
  }
  void set_dark(bool dark) {
    backend->app.theme_choice = dark ? 2 : 1;
    pump(0.5);
  }
  void minimise_main() {
    desktop->run("xdotool", {"windowminimize", hex(runner->x11_window(ui::root_viewport_id()))});
    pump(0.5);
  }
  void restore_main() {
    desktop->run("xdotool", {"windowactivate", hex(runner->x11_window(ui::root_viewport_id()))});
    pump(0.5);
  }
  // The window's inside on the screen (xwininfo's absolute upper left).
  std::optional<ui::Pos2> on_screen(ui::ViewportId id) {
    const auto out = desktop->run("xwininfo", {"-id", hex(runner->x11_window(id))}).out;
    auto number_after = [&](const std::string& key) -> std::optional<float> {
      const auto at = out.find(key);
      if (at == std::string::npos) {
        return std::nullopt;
      }
      return std::stof(out.substr(at + key.size()));
    };
    const auto x = number_after("Absolute upper-left X:");
    const auto y = number_after("Absolute upper-left Y:");
    if (!x || !y) {
      return std::nullopt;
    }
    return ui::Pos2{*x, *y};
  }
  std::optional<Shot> shot(ui::ViewportId id) {
    auto image = runner->screenshot(id, frame);
    if (!image) {
      return std::nullopt;
    }
    return Shot{*image, runner->pixels_per_point(id)};
  }
};

HostSessionInfo session(std::string id) {
  HostSessionInfo s;
  s.session_id = std::move(id);
  s.peer_id = "guest_desktop";
  s.peer_name = "Ayşe Yılmaz";
  s.granted = {0, 1, 2, 3};
  s.status_line = "Bağlandı";
  s.started_at = 940;
  s.key_verdict = 1;
  return s;
}

TEST(PromptScreens, TheRequestRestartKeyAndNoticeWindowsInBothPalettes) {
  Program p;
  if (!p.start()) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  const std::filesystem::path dir = std::filesystem::current_path() / "gui-prompts";
  std::filesystem::create_directories(dir);
  p.pump(1.0);
  struct Window {
    std::string name;
    ui::ViewportId id;
    std::function<void(AppView&)> set;
    bool minimise_main;
    // The window's outline: colour and alpha.
    std::function<ui::Color32(const Palette&)> outline;
    int alpha;
    std::string button;  // a button with its tone's fill
    ButtonTone tone;
  };
  const std::vector<Window> windows = {
      {"request", host::request_window_id(),
       [](AppView& a) {
         IncomingRequest r;
         r.request_id = "s-1";
         r.controller_id = "guest_desktop";
         r.caller_name = "Ayşe Yılmaz";
         r.capabilities = {0, 1, 2, 3, 4, 5};
         r.expires_at = 1115;
         a.pending_requests = {r};
         a.device_id = "dev-1";
       },
       true, [](const Palette& pl) { return pl.accent; }, 140, "Kabul Et", ButtonTone::Positive},
      {"restart", host::power_prompt_window_id(),
       [](AppView& a) {
         a.power_request = PowerRequestInfo{"Ayşe Yılmaz", 1090, true, 1};
       },
       false, [](const Palette& pl) { return pl.danger; }, 153, "Yeniden Başlat",
       ButtonTone::Danger},
      {"key", host::key_prompt_window_id(),
       [](AppView& a) {
         a.host_session = session("dev-9");
         a.key_prompt = local_stores::KeyChangePrompt{
             "dev-9", "Ayşe Yılmaz", "AB12 CD34 EF56", "9A8B 7C6D 5E4F", 0, 1075, 2};
       },
       false, [](const Palette& pl) { return pl.danger; }, 153, "Reddet", ButtonTone::Primary},
      {"notice", host::notice_window_id(),
       [](AppView& a) {
         a.host_session = session("s-7");
         a.session_recorded = true;
         a.voice_active = true;
         a.audio_switches = {true, true, true};
       },
       true, [](const Palette& pl) { return pl.danger; }, 153, "", ButtonTone::Neutral},
  };
  for (const Window& w : windows) {
    for (const bool dark : {false, true}) {
      const std::string what = w.name + (dark ? " dark" : " light");
      SCOPED_TRACE(what);
      p.backend->app = AppView{};
      p.backend->app.language = 0;
      p.backend->app.server_time = 1000;
      p.backend->app.connection_code = "482915736";
      p.backend->app.app_version = "1.4.2";
      w.set(p.backend->app);
      p.set_dark(dark);
      if (w.minimise_main) {
        p.minimise_main();
      }
      ASSERT_TRUE(p.open(w.id)) << "the window opens";
      const std::string file = (dir / (w.name + (dark ? "-dark.png" : "-light.png"))).string();
      ASSERT_TRUE(p.runner->save_screenshot_png(w.id, p.frame, file));
      const auto s = p.shot(w.id);
      ASSERT_TRUE(s);
      const Palette& pal = dark ? DARK_PALETTE : LIGHT_PALETTE;
      const float width = static_cast<float>(s->image.width) / s->ppp;
      const float height = static_cast<float>(s->image.height) / s->ppp;
      // The frame: the fill inside, the outline along the top edge.
      screens::probe_fill(*s, "the fill", {width / 2.0f, 5.0f}, pal.surface);
      screens::probe_near(*s, "the outline",
                          ui::Rect::from_min_size({width / 2.0f - 20.0f, 0.0f}, {40.0f, 1.0f}),
                          over(pal.surface, w.outline(pal), w.alpha), 4);
      if (!w.button.empty()) {
        const auto b = screens::control(*p.runner, w.id, w.button);
        ASSERT_TRUE(b) << w.button;
        screens::probe_near(*s, "the button", b->shrink(4.0f), tone_colours(pal, w.tone).fill, 8);
        // The button stands clear of the bottom edge: the fill below it.
        EXPECT_LE(b->max.y + 8.0f, height) << "the button is on the bottom edge";
        screens::probe_fill(*s, "under the buttons", {b->center().x, height - 3.0f}, pal.surface);
      } else {
        const auto notice = screens::control(*p.runner, w.id,
                                             "Bu oturum destek veren kişi tarafından kaydediliyor.",
                                             ui::WidgetType::Label);
        ASSERT_TRUE(notice) << "the recording notice";
        screens::probe_near(*s, "the notice in red", *notice, pal.danger, 40);
        EXPECT_TRUE(screens::control(*p.runner, w.id, "Mikrofonunuz açık: destekçi sizi duyabilir.",
                                     ui::WidgetType::Label))
            << "the microphone line";
      }
      // Where it opened: the prompts centred across the monitor 16 points
      // below its top (the request window over the main window, which is
      // minimised here); the notice window in the bottom right corner.
      const auto at = p.on_screen(w.id);
      ASSERT_TRUE(at);
      if (w.name == "notice") {
        EXPECT_NEAR(at->x + width, kScreenWidth - 16.0f, 12.0f);
        EXPECT_GT(at->y, kScreenHeight / 2.0f);
        // Its frame (the window manager's _NET_FRAME_EXTENTS round the
        // inside) ends on the screen, above its bottom edge.
        float bottom = 0.0f;
        for (int i = 0; i < 30; ++i) {
          const std::string extents =
              p.desktop
                  ->run("xprop", {"-id", hex(p.runner->x11_window(w.id)), "_NET_FRAME_EXTENTS"})
                  .out;
          const auto eq = extents.find('=');
          const auto now = p.on_screen(w.id);
          if (eq != std::string::npos && now) {
            std::vector<float> e;
            std::string rest = extents.substr(eq + 1);
            for (std::size_t at_comma = 0; e.size() < 4;) {
              e.push_back(std::stof(rest.substr(at_comma)));
              at_comma = rest.find(',', at_comma);
              if (at_comma == std::string::npos) {
                break;
              }
              ++at_comma;
            }
            if (e.size() == 4) {
              bottom = now->y + height + e[3];
              if (bottom <= kScreenHeight) {
                break;
              }
            }
          }
          p.pump(0.1);
        }
        EXPECT_GT(bottom, 0.0f) << "the frame's extents";
        EXPECT_LE(bottom, kScreenHeight) << "the notice window's frame ends below the screen";
      } else {
        EXPECT_NEAR(at->x, (kScreenWidth - 460.0f) / 2.0f, 12.0f);
        EXPECT_LT(at->y, 80.0f);
      }
      if (w.minimise_main) {
        p.restore_main();
      }
    }
  }
  p.backend->app = AppView{};
  p.pump(0.5);
}

}  // namespace
}  // namespace ostrel::client_ui
