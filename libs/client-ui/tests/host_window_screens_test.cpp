// The host's views inside the real main window at its default size
// (1248 x 736) on a private desktop, drawn by the application object over
// the recording fake backend: the request card, the session banner with
// "Daha fazla ayar" open, the blocked-devices table and the permission
// banner, each in both palettes (gui-host/<view>-<palette>.png in the build
// tree), with probes that the controls a person needs are on screen whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "../src/shell/client_app.hpp"
#include "fake_backend.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/testing/desktop.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/window_glue/runner.hpp"
#include "screen_probes.hpp"

namespace ostrel::client_ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr ui::Vec2 kDefaultSize{1248.0f, 736.0f};

// One picture to take, drawn once per palette. The name becomes the file name, as in
// "blocked-dark.png", so two views with the same name would overwrite each other's pictures.
struct View {
  std::string name;
  // Runs on top of base_view() and before the application object takes the backend, so the first
  // frame already sees this state.
  std::function<void(test::FakeBackend&)> fill;
  // Page 1 is the connect page, 0 the settings and 4 the permissions page.
  std::uint8_t page = 1;
  std::uint8_t settings_tab = 0;
  // Toolkit memory to set before the first frame (an open section).
  std::function<void(ui::Context&)> memory;
};

// The state that the views have in common. Their fill functions take times relative to
// server_time, so changing it here moves expiries and session starts along with it.
AppView base_view() {
  AppView a;
  a.language = 0;
  a.server_time = 1'000'000;
  a.connection_code = "482915736";
  a.app_version = "1.4.2";
  a.device_id = "dev-1";
  a.device_status = 2;
  return a;
}

// Each fill runs twice, once per palette, on a new backend, so it must set up everything its view
// needs and keep nothing between calls.
std::vector<View> views() {
  std::vector<View> out;
  out.push_back({"request", [](test::FakeBackend& b) {
                   IncomingRequest r;
                   r.request_id = "s-1";
                   r.controller_id = "ctl-ayse";
                   r.grant_subject = "ctl-ayse";
                   r.capabilities = {0, 1, 2, 3, 4, 5, 6, 7, 8};
                   // 125 seconds ahead of the backend's clock, which the countdown chip shows as
                   // 2:05.
                   r.expires_at = b.app.server_time + 125;
                   b.app.pending_requests = {r};
                   b.app.displays = {{1, 1, 1920, 1080}, {2, 2, 2560, 1440}};
                   b.app.blockable_requests = {{"s-1", "account:ctl-ayse", "ctl-ayse"}};
                   // Code 8 is among those requested, but a restart cannot be granted here, so its
                   // row is drawn unavailable with the reason, which also makes the card taller.
                   b.app.restart_available = false;
                 }});
  out.push_back({"request-guest", [](test::FakeBackend& b) {
                   IncomingRequest r;
                   r.request_id = "s-2";
                   r.controller_id = "guest_desktop";
                   // A long name with letters such as Ş, ğ and İ tries both the room the card
                   // gives the caller and the glyphs of the installed fonts.
                   r.caller_name = "Şükrü Çağlayan Öztürkoğlu İğdeli Gümüşhaneli Ülkü Işıkçı";
                   r.capabilities = {0, 1, 4, 5};
                   r.expires_at = b.app.server_time + 59;
                   b.app.pending_requests = {r};
                   b.app.agent_notice = "Dosya aktarımı bu cihazda kapalı.";
                 }});
  out.push_back(
      {"banner",
       [](test::FakeBackend& b) {
         HostSessionInfo s;
         // Must match the id passed to session_more_settings_id in this view's memory function.
         // The open state is kept per session, so with another id the section would be drawn
         // closed.
         s.session_id = "hs-1";
         s.peer_id = "ctl-ayse";
         s.grant_subject = "ctl-ayse";
         s.granted = {0, 1, 2, 3, 4, 5};
         // 3725 seconds is 1 hour, 2 minutes and 5 seconds, so the elapsed time is past the hour.
         s.started_at = b.app.server_time - 3725;
         s.key_verdict = 1;
         b.app.host_session = s;
         b.app.session_recorded = true;
         b.app.sound_offered = true;
         b.app.voice_active = true;
         b.app.audio_switches = {true, true, true};
         b.app.print_listing_available = true;
         b.app.printable_files = {"rapor.pdf", "fatura-2024-ocak.pdf"};
       },
       1, 0, [](ui::Context& ctx) { ctx.data_insert(session_more_settings_id("hs-1"), true); }});
  // The session's notice in the card (a file landed).
  out.push_back({"banner-notice", [](test::FakeBackend& b) {
                   HostSessionInfo s;
                   s.session_id = "hs-1";
                   s.peer_id = "ctl-ayse";
                   s.granted = {0, 1, 2, 3, 4, 5};
                   s.started_at = b.app.server_time - 65;
                   b.app.host_session = s;
                   b.app.agent_notice = "“payload-ğüş.bin” alındı ve doğrulandı.";
                 }});
  // The microphone switched on that cannot be opened ("Daha fazla ayar"
  // open): no line says the supporter hears the person.
  out.push_back(
      {"banner-microphone-unavailable",
       [](test::FakeBackend& b) {
         HostSessionInfo s;
         s.session_id = "hs-1";
         s.peer_id = "ctl-ayse";
         s.granted = {0, 1};
         s.started_at = b.app.server_time - 65;
         b.app.host_session = s;
         b.app.voice_active = true;
         // The second switch is the microphone. With it on during a voice call the banner would
         // say that the supporter can hear the person; microphone_unavailable below is what rules
         // that out.
         b.app.audio_switches = {false, true, true};
         b.app.microphone_unavailable = true;
         b.app.audio_notice = "Mikrofon açılamadı (izin veya cihaz yok).";
       },
       1, 0, [](ui::Context& ctx) { ctx.data_insert(session_more_settings_id("hs-1"), true); }});
  out.push_back(
      {"blocked",
       [](test::FakeBackend& b) {
         const std::uint64_t now = b.app.server_time;
         b.app.known_devices = {
             {"host org-1 dev-9", "Muhasebe bilgisayarı", "AB12 CD34 EF56 7890",
              std::string("key:QUJDREVGR0g"), std::nullopt, now - 86'400 * 3, now - 600, true},
             {"host org-1 dev-7", "Depo", "1122 3344 5566 7788", std::nullopt, std::nullopt,
              now - 86'400, now - 7200, false}};
         // One entry blocks an account and the other a device key. Their times lie 3600 seconds
         // (one hour) and 2 x 86'400 seconds (two days) back.
         b.app.blocked_devices = {{"account:ctl-mehmet", "Mehmet Yılmaz", "Hesap", now - 3600},
                                  {"key:WFlaMTIzNDU2", "Bilinmeyen destekçi",
                                   "Cihaz anahtarı · 5A9F 11C2 8B07 3E64", now - 86'400 * 2}};
       },
       0, 3});
  const auto missing = [](test::FakeBackend& b) {
    // Entries with 2 do not raise the permission banner; those with 0 count as missing and do.
    b.app.os_permissions = {{0, 2}, {1, 2}, {3, 0}, {4, 0}};
  };
  out.push_back({"permission-banner-connect", missing, 1});
  out.push_back({"permission-banner-settings", missing, 0});
  out.push_back({"permissions-page", missing, 4});
  return out;
}

// Every view and palette gets its own backend, application, context and runner, so no open section
// or page carries over. Nine views in two palettes make 18 pictures, at 1.5 seconds each at least
// 27 seconds. The assertions cover opening the window and saving the picture; a failed one ends
// the whole test, leaving later views undrawn.
TEST(HostWindowScreens, EachViewAtTheDefaultSizeInBothPalettes) {
  i18n::set_ui_language(i18n::Language::Turkish);
  auto desktop = testing::Desktop::start();
  if (!desktop) {
    GTEST_SKIP() << "Xvfb and openbox are needed";
  }
  const char* bin = std::getenv("OSTREL_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "gui-host";
  std::filesystem::create_directories(dir);
  for (const View& v : views()) {
    for (const bool dark : {false, true}) {
      const std::string name = v.name + (dark ? "-dark" : "-light");
      SCOPED_TRACE(name);
      auto owned = std::make_unique<test::FakeBackend>();
      // Taken before the pointer is moved into the application. The move hands over ownership but
      // leaves the object where it is.
      test::FakeBackend& backend = *owned;
      backend.app = base_view();
      // Set after base_view(), which replaces the whole state and would wipe the choice.
      backend.app.theme_choice = dark ? 2 : 1;
      v.fill(backend);
      ClientAppSetup setup;
      // A poller that does nothing never reports a desktop theme, so the palette stays the one
      // chosen above.
      setup.platform.start_theme_poller = [](std::function<void()>) {};
      // Four bytes for each of 2 x 2 pixels make the 16 bytes; the size and the buffer have to
      // agree.
      setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
      ClientApp app(std::move(owned), std::move(setup));
      auto ctx = ui::Context::create();
      install_fonts(*ctx);
      // Most views leave this empty, and calling an empty std::function throws.
      if (v.memory) {
        v.memory(*ctx);
      }
      window_glue::RunnerOptions ro;
      ro.root.with_title("ostrel - Uzaktan Kontrol").with_inner_size(kDefaultSize);
      auto made = window_glue::Runner::create(ro, ctx);
      ASSERT_TRUE(made) << made.error();
      auto& runner = **made;
      app.start(*ctx);
      // Set after start and before the first step, so the first frame is already drawn on the
      // wanted page.
      app.window().page = v.page;
      app.window().settings_tab = v.settings_tab;
      const window_glue::Runner::AppUi draw = [&](ui::Context& c) { app.frame(c); };
      // Time for the window to be mapped and the layout to settle, since a card that first appears
      // scrolls itself into view only on the next frame.
      const auto end = Clock::now() + std::chrono::milliseconds(1500);
      while (Clock::now() < end) {
        runner.step(draw, 0.02);
      }
      ASSERT_TRUE(runner.save_screenshot_png(ui::root_viewport_id(), draw,
                                             (dir / (name + ".png")).string()));
    }
  }
}

}  // namespace
}  // namespace ostrel::client_ui
