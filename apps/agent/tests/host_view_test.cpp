// What the desktop program's GUI backend hands the host's pages from the
// shared state: the displays and the chosen one, the operating-system
// permissions, the administrator-windows service's state, the share
// folder's printable files and the print line, what the session's audio
// offers, the supporter's device-key verdict and the grant subjects of a
// request (a guest's usable key too) and of the session; and a request for
// a permission, which has nothing to ask for here, reaches no queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "desktop/desktop_backend.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/platform/private_files.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent::desktop {
namespace {

class HostView : public ::testing::Test {
 protected:
  HostView() {
    local_stores::reset_request_memories();
    EXPECT_TRUE(platform::create_private_dir(dir / "client"));
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    app = std::make_shared<AppShared>((dir / "client").string());
    backend = std::make_unique<DesktopBackend>(
        BackendParts{app, ViewerShared::create(), std::make_shared<supporter::LocalDisplay>(),
                     std::make_shared<supporter::CommandQueue>(), std::make_shared<UpdateSlot>(),
                     nullptr},
        BackendEnv{});
  }
  ~HostView() override { local_stores::reset_request_memories(); }

  testing::TempDir dir{"ostrel-host-view"};
  std::shared_ptr<AppShared> app;
  std::unique_ptr<DesktopBackend> backend;
};

TEST_F(HostView, CarriesTheDisplaysPermissionsServiceAndPrintableFiles) {
  EXPECT_FALSE(backend->app_state().host_service) << "unknown until the runtime publishes it";
  {
    auto st = app->state().lock();
    st->displays = {{1, 1, 1920, 1080}, {2, 2, 2560, 1440}};
    st->selected_display = 2;
    st->share_listing = {"rapor.PDF", "notlar.txt", "kurulum.exe", ".pdf", "resim.jpeg"};
    st->print_status = "Yazdırma isteği gönderildi.";
  }
  EXPECT_FALSE(backend->app_state().print_listing_available);
  app->state().lock()->share_listing_available = true;
  app->set_host_service_status({{0, 2}, {1, 2}}, 0, true, false);
  const client_ui::AppView view = backend->app_state();
  EXPECT_TRUE(view.print_listing_available);
  EXPECT_EQ(view.displays,
            (std::vector<client_ui::DisplayInfo>{{1, 1, 1920, 1080}, {2, 2, 2560, 1440}}));
  EXPECT_EQ(view.selected_display, 2u);
  EXPECT_EQ(view.os_permissions,
            (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0, 2}, {1, 2}}));
  ASSERT_TRUE(view.host_service);
  EXPECT_EQ(*view.host_service, (client_ui::HostServiceInfo{true, true, false}));
  EXPECT_EQ(view.printable_files,
            (std::vector<std::string>{"rapor.PDF", "notlar.txt", "resim.jpeg"}));
  EXPECT_EQ(view.print_status, "Yazdırma isteği gönderildi.");
  struct Case {
    std::uint8_t registered;
    bool mismatch;
    bool attention;
    client_ui::HostServiceInfo shown;
  };
  const std::vector<Case> cases = {
      {1, false, false, {true, false, false}},
      {1, false, true, {true, false, true}},
      {0, false, false, {false, false, false}},
  };
  for (const Case& c : cases) {
    app->set_host_service_status({{0, 2}, {1, 2}}, c.registered, c.mismatch, c.attention);
    EXPECT_EQ(backend->app_state().host_service, c.shown) << int{c.registered};
  }
}

TEST_F(HostView, CarriesTheVerdictTheGrantSubjectsAndTheAudioOffer) {
  const std::string key(43, 'k');
  local_stores::remember_code_viewer_key("s-guest", key, 4000000000u);
  app->set_pending_requests({{"s-guest", "guest_desktop", "Misafir", {0}, 2000},
                             {"s-bare", "guest_desktop", "", {0}, 2000},
                             {"s-acct", "ctl-ayse", "Ayşe", {0}, 2000}},
                            std::nullopt);
  HostSessionView session{"hs-1", "ctl-ayse", "Ayşe", {}, {0, 1}, std::nullopt, std::nullopt};
  app->begin_host_session(session);
  app->set_key_verdict(local_stores::kKeyVerified);
  app->set_audio_state("Mikrofon bulunamadı.",
                       {true, false, true, true, true, true, true, false, false});
  const client_ui::AppView view = backend->app_state();
  std::map<std::string, std::optional<std::string>> subjects;
  for (const auto& r : view.pending_requests) {
    subjects[r.request_id] = r.grant_subject;
  }
  EXPECT_EQ(subjects["s-guest"], "code:" + key);
  EXPECT_EQ(subjects["s-bare"], std::nullopt) << "a guest without a key names nobody";
  EXPECT_EQ(subjects["s-acct"], "ctl-ayse");
  ASSERT_TRUE(view.host_session);
  EXPECT_EQ(view.host_session->key_verdict, 1);
  EXPECT_EQ(view.host_session->grant_subject, "ctl-ayse");
  EXPECT_TRUE(view.sound_offered);
  EXPECT_TRUE(view.voice_active);
  EXPECT_TRUE(view.supporter_talking);
  EXPECT_FALSE(view.session_recorded);
  EXPECT_EQ(view.audio_notice, "Mikrofon bulunamadı.");

  // A request for a permission has nothing to ask for here: no queue hears
  // of it.
  backend->route_app_action(client_ui::action::RequestOsPermission{1});
  EXPECT_FALSE(app->pop_runtime_command());
}

}  // namespace
}  // namespace ostrel::agent::desktop
