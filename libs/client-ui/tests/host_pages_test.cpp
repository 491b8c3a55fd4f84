// The host's drawn pages and prompts against the recording fake backend on
// the harness's injected clock: the request window's one-second answer
// delay, its two-click confirmation while a remote screen is open and its
// answer with the chosen codes ascending; the request card's rights rows
// (restart has its own), "Hep İzin Ver" and "Reddet"; the session banner's
// pause switches and "Oturumu bitir" during an enrolment.
#include <gtest/gtest.h>

#include "../src/pages/host/host_widgets.hpp"
#include "../src/shell/client_app.hpp"
#include "../src/shell/prompt_windows.hpp"
#include "fake_backend.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/pages/host/permissions_page.hpp"
#include "ostrel/client_ui/pages/host/request_card.hpp"
#include "ostrel/client_ui/pages/host/session_banner.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/client_ui/windows/prompts/request_window.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {
namespace {

using Codes = std::vector<std::uint8_t>;

IncomingRequest request(std::string id, Codes codes) {
  IncomingRequest r;
  r.request_id = std::move(id);
  r.controller_id = "ctl-ayse";
  r.grant_subject = "ctl-ayse";
  r.caller_name = "Ayşe";
  r.capabilities = std::move(codes);
  r.expires_at = 2000;
  return r;
}

AppView host_view() {
  AppView app;
  app.server_time = 1000;
  app.device_id = "dev-1";
  app.language = 0;
  return app;
}

template <class A>
std::vector<A> actions_of(const std::vector<AppAction>& actions) {
  std::vector<A> out;
  for (const auto& a : actions) {
    if (const auto* v = std::get_if<A>(&a)) {
      out.push_back(*v);
    }
  }
  return out;
}

// The request window rendered in a pass of its own at the size it asks for,
// as the window runner does, and clicked there; the clock is the harness's
// input time.
class RequestWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    // The window's first frame is drawn at its first height, before it
    // has measured its content (it then asks for its height): the layout
    // is judged from the frame after that.
    h.strict_layout(false);
    h.open_windows();
    place.may_show = true;
    body = [this](ui::Context& ctx) {
      AppActions out;
      host::incoming_request_window(ctx, state, app, choices, place, out);
      for (auto& a : out) {
        actions.push_back(std::move(a));
      }
    };
    h.frame(body);
  }
  // Frames until the window shows the request (0.4 s after it was first
  // seen); returns the clock when it did.
  double until_shown() {
    for (int i = 0; i < 120; ++i) {
      h.frame(body);
      if (find("Kabul Et")) {
        h.frame(body);
        h.strict_layout(true);
        return h.time();
      }
    }
    ADD_FAILURE() << "the request window never showed";
    return h.time();
  }
  // Advances the clock to `at` seconds after `since` and clicks "Kabul Et".
  void accept_at(double since, double at) {
    h.advance(std::max(0.0, since + at - h.time() - 3.0 / 60.0));
    ASSERT_TRUE(h.click_in_window(title(), "Kabul Et", body));
  }
  static std::string title() { return host::request_window_title(); }
  std::optional<ui::AccessNode> find(std::string_view label) const {
    return h.find_in_window(title(), label);
  }
  std::vector<std::string> window_labels() const {
    std::vector<std::string> out;
    if (const ui::FullOutput* w = h.window_output(title())) {
      for (const auto& n : w->platform_output.accessibility) {
        out.push_back(n.info.label);
      }
    }
    return out;
  }
  std::vector<action::AnswerRequest> answers() const {
    return actions_of<action::AnswerRequest>(actions);
  }

  test::FrameHarness h;
  AppView app = host_view();
  host::RequestChoices choices;
  host::IncomingRequestUiState state;
  host::RequestWindowPlace place;
  AppActions actions;
  test::FrameHarness::Body body;
};

TEST_F(RequestWindow, AcceptWaitsOneSecondThenAnswersWithTheChosenCodesAscending) {
  // Asked for in this order; the terminal (6) is not chosen by default.
  app.pending_requests = {request("s-1", {5, 0, 6, 1, 4})};
  const double shown = until_shown();
  ASSERT_TRUE(find("Reddet"));
  accept_at(shown, 0.5);
  EXPECT_TRUE(answers().empty());
  accept_at(shown, 1.2);
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0], (action::AnswerRequest{"s-1", {0, 1, 4, 5}, false}));
}

TEST_F(RequestWindow, WithARemoteScreenOpenTwoClicksMoreThanASecondApartAreNeeded) {
  place.remote_screen_open = true;
  app.pending_requests = {request("s-2", {0, 1})};
  const double shown = until_shown();
  accept_at(shown, 1.2);
  EXPECT_TRUE(answers().empty()) << "the first click only arms";
  EXPECT_TRUE(find("Onaylamak için Kabul et'e bir kez daha tıklayın."))
      << ::testing::PrintToString(window_labels());
  // A second click within 0.6 s of the first does not confirm.
  accept_at(shown, 1.45);
  EXPECT_TRUE(answers().empty());
  accept_at(shown, 2.2);
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0], (action::AnswerRequest{"s-2", {0, 1}, false}));
}

TEST_F(RequestWindow, RefuseAnswersOnceAndTheWindowIsAboveOtherWindows) {
  app.pending_requests = {request("s-3", {0})};
  const double shown = until_shown();
  h.advance(std::max(0.0, shown + 1.1 - h.time()));
  ASSERT_TRUE(h.click_in_window(title(), "Reddet", body));
  EXPECT_EQ(actions_of<action::DeclineRequest>(actions),
            (std::vector<action::DeclineRequest>{{"s-3"}}));
  // Refused: the window shows the request until the agent drops it, with
  // both answers disabled.
  h.frame(body);
  const auto accept = find("Kabul Et");
  ASSERT_TRUE(accept);
  EXPECT_FALSE(accept->info.enabled);
  EXPECT_EQ(host::request_window_title(), "Gelen Bağlantı İsteği · ostrel");
}

// Through the application object: the window is declared always on top
// with its title while the main window is out of view, and its answer
// reaches the backend.
TEST(RequestWindowInTheShell, IsAlwaysOnTopAndItsAnswerIsRouted) {
  i18n::set_ui_language(i18n::Language::Turkish);
  auto owned = std::make_unique<test::FakeBackend>();
  test::FakeBackend* backend = owned.get();
  backend->app = host_view();
  backend->app.pending_requests = {request("s-9", {0, 4})};
  ClientAppSetup setup;
  setup.workspace = [](ui::Ui&, WorkspaceFrame&) {};
  setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
  ClientApp app(std::move(owned), std::move(setup));
  test::FrameHarness h;
  const test::FrameHarness::Body body = [&](ui::Context& ctx) { app.frame(ctx); };
  for (int i = 0; i < 40; ++i) {
    h.frame(body);
  }
  const auto it = h.last().viewport_output.find(host::request_window_id());
  ASSERT_NE(it, h.last().viewport_output.end());
  EXPECT_EQ(it->second.builder.window_level, ui::WindowLevel::AlwaysOnTop);
  EXPECT_EQ(it->second.builder.title, "Gelen Bağlantı İsteği · ostrel");
  // In its own pass, the window's buttons can be clicked (judged from the
  // frame after its first, once it has its height).
  h.strict_layout(false);
  h.open_windows();
  h.frame(body);
  h.frame(body);
  h.strict_layout(true);
  h.advance(1.2);
  h.frame(body);
  ASSERT_TRUE(h.click_in_window(host::request_window_title(), "Reddet", body));
  EXPECT_EQ(actions_of<action::DeclineRequest>(backend->actions),
            (std::vector<action::DeclineRequest>{{"s-9"}}));
  // With the main window focused, the person sees the card: no window.
  h.root_info.focused = true;
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(h.last().viewport_output.count(host::request_window_id()), 0u);
}

TEST(RequestSummary, ListsTheRightsInTheirGroupsWithNoBreakSpaces) {
  i18n::set_ui_language(i18n::Language::Turkish);
  const std::string nb = "\xC2\xA0";
  struct Case {
    Codes asked;
    Codes chosen;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{2, 5},
       {2, 5},
       "Yalnızca dosya aktarımı — ekranınız paylaşılmayacak · Dosya" + nb + "yazma, Pano" + nb +
           "okuma"},
      {{0}, {0}, "Yalnızca ekranı görmek istiyor · Klavye, fare, pano ve dosyalara erişemez."},
      {{0, 1, 8}, {0, 1, 8}, "Bağlanmak istiyor · Ekran, Klavye/fare, Yeniden" + nb + "başlatma"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::request_summary(request("x", c.asked), c.chosen, false), c.line);
  }
  IncomingRequest guest = request("g", {0, 4});
  guest.controller_id = "guest_desktop";
  EXPECT_EQ(host::request_summary(guest, {0, 4}, true),
            "Misafir, ad doğrulanmadı · Bağlanmak istiyor · Ekran, Dosya" + nb +
                "okuma, Bilgisayar" + nb + "sesi");
}

class HostCards : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    h.strict_layout(true);
  }
  test::FrameHarness::Body cards() {
    return h.as_column([this](ui::Ui& ui) {
      host::incoming_request_cards(ui, app, choices, actions);
      host::host_session_card(ui, app, actions);
    });
  }
  // Frames over a second, as the column scrolls a card into view.
  void settle(const test::FrameHarness::Body& body) {
    for (int i = 0; i < 60; ++i) {
      h.frame(body);
    }
  }
  test::FrameHarness h;
  AppView app = host_view();
  host::RequestChoices choices;
  AppActions actions;
};

TEST_F(HostCards, RestartHasItsOwnRowAndAcceptSendsOnlyWhatIsSwitchedOn) {
  app.pending_requests = {request("s-4", {0, 1, 8})};
  const auto body = cards();
  h.frame(body);
  const auto restart = h.find("Yeniden başlatma", ui::WidgetType::Checkbox);
  ASSERT_TRUE(restart) << "a right asked for is always shown";
  EXPECT_EQ(restart->info.selected, std::optional(true));
  ASSERT_TRUE(h.click("Yeniden başlatma", body, ui::WidgetType::Checkbox));
  ASSERT_TRUE(h.click("Hep İzin Ver", body, ui::WidgetType::Checkbox));
  ASSERT_TRUE(h.click("Kabul Et", body));
  EXPECT_EQ(actions_of<action::AnswerRequest>(actions),
            (std::vector<action::AnswerRequest>{{"s-4", {0, 1}, true}}));
  ASSERT_TRUE(h.click("Reddet", body));
  EXPECT_EQ(actions_of<action::DeclineRequest>(actions),
            (std::vector<action::DeclineRequest>{{"s-4"}}));
}

TEST_F(HostCards, ScreenOffWithControlOnDisablesAcceptAndSaysWhy) {
  app.pending_requests = {request("s-5", {0, 1})};
  const auto body = cards();
  ASSERT_TRUE(h.click("Ekranı Görüntüleme", body, ui::WidgetType::Checkbox));
  h.frame(body);
  EXPECT_FALSE(h.find("Kabul Et")->info.enabled);
  EXPECT_TRUE(h.find("Klavye ve fare için ekran görüntüleme de açık olmalı."));
}

TEST_F(HostCards, PausingTheClipboardSendsTwoCommandsAndEndStaysDuringEnrolment) {
  HostSessionInfo s;
  s.session_id = "hs-1";
  s.peer_id = "ctl-ayse";
  s.granted = {0, 2, 3};
  s.started_at = 1000 - 725;
  app.server_time = 1000 + 3000;
  app.host_session = s;
  const auto body = cards();
  h.frame(body);
  EXPECT_TRUE(h.find("01:02:05"));
  ASSERT_TRUE(h.click("Pano (Kopyala-Yapıştır)", body, ui::WidgetType::Checkbox));
  EXPECT_EQ(
      actions_of<action::SetSessionCapability>(actions),
      (std::vector<action::SetSessionCapability>{{"ctl-ayse", 2, false}, {"ctl-ayse", 3, false}}));
  actions.clear();
  app.enrolling = true;
  h.frame(body);
  EXPECT_FALSE(h.find("Pano (Kopyala-Yapıştır)", ui::WidgetType::Checkbox)->info.enabled);
  ASSERT_TRUE(h.click("Oturumu bitir", body));
  EXPECT_EQ(actions_of<action::StopHostSession>(actions).size(), 1u);
}

// The readiness page (its heading title-cased): ready only when every
// required row is met; with the service connection down, the other heading.
TEST(PermissionsPage, ReadyOnlyWhileTheServiceConnectionWorks) {
  i18n::set_ui_language(i18n::Language::Turkish);
  struct Case {
    std::uint8_t device_status;
    std::optional<std::string> workspace;
    std::string heading;
    std::string ring;
  };
  const std::vector<Case> cases = {
      {2, "org-1", "Her Şey Hazır.", "2/2"},
      {2, std::nullopt, "Her Şey Hazır.", "1/1"},
      {3, "org-1", "Birkaç İzin Eksik.", "1/2"},
      {1, std::nullopt, "Birkaç İzin Eksik.", "0/1"},
  };
  for (const Case& c : cases) {
    AppView app = host_view();
    app.device_status = c.device_status;
    app.workspace = c.workspace;
    AppActions actions;
    test::FrameHarness h;
    const auto body =
        test::FrameHarness::as_panel([&](ui::Ui& ui) { host::permissions_page(ui, app, actions); });
    h.frame(body);
    h.frame(body);
    EXPECT_TRUE(h.find(c.heading)) << c.heading << ::testing::PrintToString(h.labels());
    const auto counts = host::readiness_counts(host::readiness_rows(host::readiness_inputs(app)));
    EXPECT_EQ(std::to_string(counts.granted) + "/" + std::to_string(counts.required), c.ring);
  }
}

// A missing permission: "İzin Ver" asks for it, the hint frame follows and,
// for screen recording, the restart step; the administrator-windows card
// by the service's state.
TEST(PermissionsPage, AMissingPermissionAndTheAdministratorWindowsCard) {
  i18n::set_ui_language(i18n::Language::Turkish);
  AppView app = host_view();
  app.device_status = 2;
  app.os_permissions = {{0, 0}, {1, 1}};
  AppActions actions;
  test::FrameHarness h;
  const auto body =
      test::FrameHarness::as_panel([&](ui::Ui& ui) { host::permissions_page(ui, app, actions); });
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(h.find("Birkaç İzin Eksik.")) << ::testing::PrintToString(h.labels());
  EXPECT_TRUE(h.find("Son Adım: Yeniden Başlatın"));
  EXPECT_FALSE(h.find("Yönetici Pencereleri (İsteğe Bağlı)")) << "the state is not known";
  // The restart step ends on the section's own restart control.
  {
    test::FrameHarness alone;
    AppActions unused;
    const auto control =
        test::FrameHarness::as_panel([&](ui::Ui& ui) { restart_now_button(ui, unused); });
    alone.frame(control);
    alone.frame(control);
    const auto drawn = h.find("Yeniden Başlat");
    const auto own = alone.find("Yeniden Başlat");
    ASSERT_TRUE(drawn && own);
    EXPECT_FLOAT_EQ(drawn->rect.width(), own->rect.width());
    EXPECT_FLOAT_EQ(drawn->rect.height(), own->rect.height());
  }
  ASSERT_TRUE(h.click("İzin Ver", body));
  ASSERT_TRUE(h.click("Yeniden Başlat", body));
  EXPECT_EQ(actions_of<action::RequestOsPermission>(actions),
            (std::vector<action::RequestOsPermission>{{0}}));
  EXPECT_EQ(actions_of<action::RestartApplication>(actions).size(), 1u);
  struct Case {
    HostServiceInfo service;
    std::string title;
    std::string button;
    bool install;
  };
  const std::vector<Case> cases = {
      {{false, false, false}, "Yönetici Pencereleri (İsteğe Bağlı)", "Kur", true},
      {{true, false, false}, "Yönetici Pencereleri (İsteğe Bağlı)", "Kaldır", false},
      {{true, true, true}, "Yönetici Pencereleri: Yeniden Kurulum Gerekli", "Yeniden Kur", true},
      {{true, false, true}, "Yönetici Pencereleri Hizmeti Durdu", "Yeniden Kur", true},
  };
  app.os_permissions = {{0, 2}, {1, 2}};
  for (const Case& c : cases) {
    actions.clear();
    app.host_service = c.service;
    h.frame(body);
    EXPECT_TRUE(h.find(c.title)) << c.title << ::testing::PrintToString(h.labels());
    ASSERT_TRUE(h.click(c.button, body)) << c.button;
    EXPECT_EQ(actions_of<action::SetHostServiceInstalled>(actions),
              (std::vector<action::SetHostServiceInstalled>{{c.install}}));
  }
  EXPECT_FALSE(h.find("Son Adım: Yeniden Başlatın"));
}

// "Daha fazla ayar" opens the unattended grant's switch and the sound
// switches; the grant switch asks the agent to store this supporter's grant.
TEST_F(HostCards, MoreSettingsOffersTheUnattendedGrantOfTheConnectedSupporter) {
  HostSessionInfo s;
  s.session_id = "hs-2";
  s.peer_id = "ctl-ayse";
  s.grant_subject = "ctl-ayse";
  s.granted = {0, 1};
  s.started_at = 1000;
  app.host_session = s;
  app.audio_switches = {false, true, false};
  app.voice_active = true;
  const auto body = cards();
  h.frame(body);
  EXPECT_TRUE(h.find("Mikrofon açık")) << "the microphone hint beside the closed section";
  ASSERT_TRUE(h.click("Daha fazla ayar", body, ui::WidgetType::Checkbox));
  h.frame(body);
  EXPECT_FALSE(h.find("Mikrofon açık"));
  ASSERT_TRUE(h.click("Hep İzin Ver", body, ui::WidgetType::Checkbox));
  EXPECT_EQ(actions_of<action::SetSessionGrant>(actions),
            (std::vector<action::SetSessionGrant>{{"ctl-ayse", true}}));
  app.grants_unsaved = true;
  h.frame(body);
  EXPECT_FALSE(h.find("Hep İzin Ver", ui::WidgetType::Checkbox)->info.enabled);
}

// With more than one display the card offers the choice of the display
// the supporter sees; with one, nothing.
TEST_F(HostCards, TheDisplayChoiceSendsTheChosenDisplay) {
  app.pending_requests = {request("s-6", {0, 1})};
  app.displays = {{1, 1, 1920, 1080}, {2, 2, 2560, 1440}};
  const auto body = cards();
  h.frame(body);
  ASSERT_TRUE(h.click("Ana ekran", body, ui::WidgetType::ComboBox));
  h.frame(body);
  ASSERT_TRUE(h.click("Ekran 2 · 2560 × 1440", body)) << ::testing::PrintToString(h.labels());
  EXPECT_EQ(actions_of<action::ChooseDisplay>(actions), (std::vector<action::ChooseDisplay>{{2}}));
  app.selected_display = 2;
  h.frame(body);
  EXPECT_TRUE(h.find("Ekran 2 · 2560 × 1440", ui::WidgetType::ComboBox));
  // A selection the list no longer holds reads as the main display.
  app.selected_display = 7;
  h.frame(body);
  EXPECT_TRUE(h.find("Ana ekran", ui::WidgetType::ComboBox));
  app.displays.resize(1);
  h.frame(body);
  EXPECT_FALSE(h.find("Ana ekran", ui::WidgetType::ComboBox));
}

// A guest who came by code has "Hep İzin Ver" only with a usable key (the
// backend then names the grant's subject).
TEST_F(HostCards, AlwaysAllowNeedsAGrantSubject) {
  IncomingRequest guest = request("s-7", {0});
  guest.controller_id = "guest_desktop";
  guest.grant_subject.reset();
  app.pending_requests = {guest};
  const auto body = cards();
  h.frame(body);
  EXPECT_FALSE(h.find("Hep İzin Ver", ui::WidgetType::Checkbox));
  app.pending_requests[0].grant_subject = "code:AbC_12-x";
  h.frame(body);
  EXPECT_TRUE(h.find("Hep İzin Ver", ui::WidgetType::Checkbox));
}

// A permission the system reports missing shows its notice with "İzni
// Ver" for the chosen right that needs it; nothing where none is missing.
TEST_F(HostCards, AMissingPermissionHasItsNoticeAndAsksForIt) {
  app.pending_requests = {request("s-8", {0, 1})};
  const auto body = cards();
  app.os_permissions = {{0, 2}, {1, 2}};
  h.frame(body);
  EXPECT_FALSE(h.find("İzni Ver"));
  app.os_permissions = {{0, 1}, {1, 0}};
  h.frame(body);
  EXPECT_FALSE(h.find("Ekranı gösterebilmek için macOS Ekran Kaydı izni gerekli."));
  EXPECT_TRUE(
      h.find("Fare ve klavye için macOS Erişilebilirlik izni gerekli. İzni verin ya da "
             "yalnızca görüntü için klavye ve fare seçimini kapatın."));
  // The notice made the card taller; the column settles where it shows
  // the card before the person clicks.
  settle(body);
  ASSERT_TRUE(h.click("İzni Ver", body));
  EXPECT_EQ(actions_of<action::RequestOsPermission>(actions),
            (std::vector<action::RequestOsPermission>{{1}}));
  // Control switched off: the notice goes with it.
  ASSERT_TRUE(h.click("Klavye ve Fare", body, ui::WidgetType::Checkbox));
  h.frame(body);
  EXPECT_FALSE(h.find("İzni Ver"));
}

TEST_F(RequestWindow, AMissingPermissionIsNamedAndAcceptOpensTheMainWindow) {
  app.os_permissions = {{0, 0}, {1, 0}};
  app.pending_requests = {request("s-10", {0, 1})};
  const double shown = until_shown();
  EXPECT_TRUE(
      find("macOS izni eksik: Ekran Kaydı, Erişilebilirlik. Kabul et ana pencereyi "
           "açar."))
      << ::testing::PrintToString(window_labels());
  accept_at(shown, 1.2);
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(actions_of<action::ShowMainWindow>(actions).size(), 1u);
}

// The banner: the supporter's device-key verdict beside the name, the
// missing-accessibility status with its button, and in "Daha fazla ayar"
// the grant's reasons, the printable files and the sound sources the
// session offers.
TEST_F(HostCards, TheBannerShowsTheVerdictAndAsksForAccessibility) {
  HostSessionInfo s;
  s.session_id = "hs-3";
  s.peer_id = "ctl-ayse";
  s.granted = {0, 1};
  s.key_verdict = 1;
  s.status_line =
      "Yalnız görüntüleme: uzaktan kontrol için Sistem Ayarları > Gizlilik ve Güvenlik > "
      "Erişilebilirlik'te ostrel uygulamasına izin verin";
  app.host_session = s;
  app.os_permissions = {{0, 1}, {1, 0}};
  const auto body = cards();
  h.frame(body);
  EXPECT_TRUE(h.find("Doğrulandı"));
  EXPECT_TRUE(h.find("Destekçi farenizi ve klavyenizi kullanamıyor: Erişilebilirlik izni eksik."));
  ASSERT_TRUE(h.click("İzni Ver", body));
  EXPECT_EQ(actions_of<action::RequestOsPermission>(actions),
            (std::vector<action::RequestOsPermission>{{1}}));
  app.host_session->key_verdict = 0;
  app.os_permissions = {{0, 1}, {1, 1}};
  h.frame(body);
  EXPECT_TRUE(h.find("Yeni cihaz"));
  EXPECT_FALSE(h.find("İzni Ver"));
  app.host_session->key_verdict = 2;
  h.frame(body);
  EXPECT_FALSE(h.find("Yeni cihaz"));
  EXPECT_FALSE(h.find("Doğrulandı"));
}

// The requester's whole name is readable in the card's header: on one line
// when it fits beside the time chip, else on more (never cut while the
// card has the room).
TEST_F(HostCards, TheRequestersNameIsWholeInTheHeader) {
  for (const std::string name : {"", "Ayşe", "Misafir destekçi", "Gülşen Ağaoğlu Çetinkaya"}) {
    SCOPED_TRACE(name);
    IncomingRequest r = request("g-1", {0, 1, 4, 5});
    r.controller_id = "guest_desktop";
    r.caller_name = name;
    app.pending_requests = {r};
    const auto body = cards();
    settle(body);
    const std::string shown = name.empty() ? "Misafir destekçi" : name;
    const auto label = h.find(shown, ui::WidgetType::Label);
    ASSERT_TRUE(label);
    const auto one_line = h.ctx().fonts().layout_section(
        shown, ui::TextFormat::simple(inter_semibold(15.0f), ui::Color32::white()),
        ui::TextWrapping::no_max_width(), 1.0f);
    const bool whole_on_one = label->rect.width() + 0.5f >= one_line->size().x;
    const bool on_more = label->rect.height() >= 2.0f * one_line->size().y - 0.5f;
    EXPECT_TRUE(whole_on_one || on_more)
        << label->rect.width() << " x " << label->rect.height() << " for " << one_line->size().x
        << " x " << one_line->size().y;
  }
}

// The verdict pill beside the peer's name keeps its label whether
// "Daha fazla ayar" is open or closed.
TEST_F(HostCards, TheVerdictKeepsItsLabelWhileMoreSettingsIsOpen) {
  HostSessionInfo s;
  s.session_id = "hs-5";
  s.peer_id = "guest_desktop";
  s.peer_name = "Misafir · 188534786";
  s.granted = {0, 1, 2, 3, 4, 5};
  s.key_verdict = 1;
  app.host_session = s;
  app.session_recorded = true;
  app.sound_offered = true;
  app.voice_active = true;
  const auto body = cards();
  settle(body);
  EXPECT_TRUE(h.find("Doğrulandı"));
  ASSERT_TRUE(h.click("Daha fazla ayar", body));
  settle(body);
  EXPECT_TRUE(h.find("Bilgisayarın sesi")) << "the section is open";
  EXPECT_TRUE(h.find("Doğrulandı"));
}

// A restart right the privileged host could not take when the request was
// accepted is named in the banner.
TEST_F(HostCards, TheBannerSaysARestartRightWasDropped) {
  HostSessionInfo s;
  s.session_id = "hs-4";
  s.peer_id = "ctl-ayse";
  s.granted = {0, 1};
  app.host_session = s;
  const auto body = cards();
  const std::string said =
      "Yeniden başlatma izni verilemedi: Yönetici pencereleri hizmeti yanıt vermedi. Bu "
      "bağlantıda destekçi bilgisayarı yeniden başlatamaz.";
  h.frame(body);
  EXPECT_FALSE(h.find(said));
  app.host_session->restart_dropped = true;
  h.frame(body);
  EXPECT_TRUE(h.find(said));
}

TEST_F(HostCards, MoreSettingsListsPrintableFilesAndOnlyTheOfferedSoundSources) {
  HostSessionInfo s;
  s.session_id = "hs-4";
  s.peer_id = "guest_desktop";
  s.granted = {0, 4};
  app.host_session = s;
  const auto body = cards();
  ASSERT_TRUE(h.click("Daha fazla ayar", body, ui::WidgetType::Checkbox));
  h.frame(body);
  // A guest without a usable key: no grant can be stored.
  const auto grant = h.find("Hep İzin Ver", ui::WidgetType::Checkbox);
  ASSERT_TRUE(grant);
  EXPECT_FALSE(grant->info.enabled);
  // The print list shows only while the session may offer it.
  EXPECT_FALSE(h.find("Yerel yazıcıya gönder"));
  EXPECT_FALSE(h.find("Yazdırılacak dosya yok."));
  app.print_listing_available = true;
  h.frame(body);
  EXPECT_TRUE(h.find("Yerel yazıcıya gönder"));
  EXPECT_TRUE(
      h.find("Destekçinin yazıcısından çıkacak dosyayı (PDF, resim, metin) “ostrel "
             "Paylaşım” klasörüne kopyalayın."));
  EXPECT_TRUE(h.find("Yazdırılacak dosya yok."));
  EXPECT_FALSE(h.find("Bilgisayarın sesi", ui::WidgetType::Checkbox));
  EXPECT_FALSE(h.find("Mikrofonum (sesli görüşme)", ui::WidgetType::Checkbox));
  app.sound_offered = true;
  h.frame(body);
  ASSERT_TRUE(h.click("Bilgisayarın sesi", body, ui::WidgetType::Checkbox));
  EXPECT_EQ(actions_of<action::SetAudioSwitch>(actions),
            (std::vector<action::SetAudioSwitch>{{0, true}}));
  for (int i = 0; i < 14; ++i) {
    app.printable_files.push_back("belge-" + std::to_string(i) + ".pdf");
  }
  app.print_status = "Yazdırma isteği gönderildi.";
  app.voice_active = true;
  app.supporter_talking = true;
  // The grown card moves in the column to keep "Oturumu bitir" in view:
  // one more frame draws the rows where they stay.
  h.frame(body);
  h.frame(body);
  std::size_t buttons = 0;
  for (const auto& n : h.last().platform_output.accessibility) {
    buttons +=
        n.info.label == "Destekçinin yazıcısına gönder" && n.info.type == ui::WidgetType::Button
            ? 1
            : 0;
  }
  EXPECT_EQ(buttons, 12u) << "at most twelve rows";
  EXPECT_FALSE(h.find("Yazdırılacak dosya yok."));
  EXPECT_TRUE(h.find("Yazdırma isteği gönderildi."));
  EXPECT_TRUE(h.find("Bilgisayarın sesi", ui::WidgetType::Checkbox));
  EXPECT_TRUE(h.find("Destekçinin sesi · konuşuyor", ui::WidgetType::Checkbox));
  // The last row sits above the sound sources, by "Oturumu bitir" that the
  // column keeps in view: its labelled button routes its own file's name.
  std::optional<ui::Rect> last_button;
  for (const auto& n : h.last().platform_output.accessibility) {
    if (n.info.label == "Destekçinin yazıcısına gönder" && n.info.type == ui::WidgetType::Button) {
      last_button = n.rect;
    }
  }
  ASSERT_TRUE(last_button);
  h.click_at(last_button->center(), body);
  EXPECT_EQ(actions_of<action::OfferPrint>(actions),
            (std::vector<action::OfferPrint>{{"belge-11.pdf"}}));
}

// While the session is still being authorised the grant waits; the
// computer's own account needs none.
TEST_F(HostCards, TheGrantWaitsWhileTheSessionIsAuthorised) {
  HostSessionInfo s;
  s.session_id = "hs-5";
  s.peer_id = "ctl-ayse";
  s.grant_subject = "ctl-ayse";
  s.granted = {0};
  s.status_line = "Yetki doğrulanıyor";
  app.host_session = s;
  const auto body = cards();
  ASSERT_TRUE(h.click("Daha fazla ayar", body, ui::WidgetType::Checkbox));
  h.frame(body);
  EXPECT_FALSE(h.find("Hep İzin Ver", ui::WidgetType::Checkbox)->info.enabled);
  // A stored grant is shown on and may be taken back.
  app.grant_rows = {local_stores::GrantRow{"ctl-ayse", {0}, std::nullopt}};
  h.frame(body);
  const auto on = h.find("Hep İzin Ver", ui::WidgetType::Checkbox);
  EXPECT_TRUE(on->info.enabled);
  EXPECT_EQ(on->info.selected, std::optional(true));
  // The account this computer belongs to needs no grant while the setting
  // lets it in: on, and not to be changed here.
  app.workspace = "ctl-ayse";
  app.own_account_without_consent = true;
  h.frame(body);
  const auto own = h.find("Hep İzin Ver", ui::WidgetType::Checkbox);
  EXPECT_FALSE(own->info.enabled);
  EXPECT_EQ(own->info.selected, std::optional(true));
}

// A button of the host's answers counts only the pointer: Enter or Space
// on the focused button is not a click.
TEST(PointerClicks, KeyboardActivationIsNotAClick) {
  test::FrameHarness h;
  bool pointer = false;
  bool any = false;
  ui::Id id;
  const auto body = test::FrameHarness::as_panel([&](ui::Ui& ui) {
    const ui::Response r = ui.button("Kabul Et");
    id = r.id;
    any = any || r.clicked();
    pointer = pointer || host::pointer_clicked(r);
  });
  h.frame(body);
  h.ctx().request_focus(id);
  h.frame(body);
  h.key(ui::Key::Enter, body);
  h.key(ui::Key::Space, body);
  EXPECT_TRUE(any) << "the toolkit activates the focused button";
  EXPECT_FALSE(pointer);
  ASSERT_TRUE(h.click("Kabul Et", body));
  EXPECT_TRUE(pointer);
}

}  // namespace
}  // namespace ostrel::client_ui
