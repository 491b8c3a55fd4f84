// The host's prompt windows and its unattended users page, headless on the
// harness's injected clock: the changed-key warning ("Reddet" at once, "Yine
// de bağlan" only after a second, in its window and inline), the restart
// request's answers with and without the re-entry offer, and the grant rows'
// columns and switches.
#include <gtest/gtest.h>

#include "frame_harness.hpp"
#include "ostrel/client_ui/pages/host/device_trust.hpp"
#include "ostrel/client_ui/pages/host/grants_page.hpp"
#include "ostrel/client_ui/pages/host/request_card.hpp"
#include "ostrel/client_ui/windows/prompts/key_prompt.hpp"
#include "ostrel/client_ui/windows/prompts/power_prompt.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {
namespace {

template <class A>
std::vector<A> actions_of(const AppActions& actions) {
  std::vector<A> out;
  for (const auto& a : actions) {
    if (const auto* v = std::get_if<A>(&a)) {
      out.push_back(*v);
    }
  }
  return out;
}

class Prompts : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::Language::Turkish);
    h.ctx().set_embed_viewports(true);
    app.server_time = 1000;
    app.language = 0;
  }
  test::FrameHarness h;
  AppView app;
  AppActions actions;
};

local_stores::KeyChangePrompt key_prompt() {
  return local_stores::KeyChangePrompt{"dev-9", "Ayşe", "AB12 CD34", "EF56 7890", 0, 1075, 2};
}

TEST_F(Prompts, TheKeyWindowRefusesAtOnceAndAcceptsOnlyAfterASecond) {
  app.key_prompt = key_prompt();
  const test::FrameHarness::Body body = [&](ui::Context& ctx) {
    host::devkey_warning_window(ctx, app, actions);
  };
  h.frame(body);
  const auto accept = h.find("Yine de bağlan");
  ASSERT_TRUE(accept);
  EXPECT_FALSE(accept->info.enabled);
  ASSERT_TRUE(h.click("Reddet", body));
  EXPECT_EQ(actions_of<action::AnswerKeyPrompt>(actions),
            (std::vector<action::AnswerKeyPrompt>{{"dev-9", false}}));
  actions.clear();
  h.advance(1.1);
  ASSERT_TRUE(h.click("Yine de bağlan", body));
  EXPECT_EQ(actions_of<action::AnswerKeyPrompt>(actions),
            (std::vector<action::AnswerKeyPrompt>{{"dev-9", true}}));
  // Answered (or another supporter's session): no warning.
  app.key_prompt->decision = 1;
  h.frame(body);
  EXPECT_FALSE(h.find("Yine de bağlan"));
}

TEST_F(Prompts, TheKeyWarningShowsForTheSessionItHolds) {
  // The agent names the waiting session; a code supporter's peer id is the
  // same for every one of them.
  app.key_prompt = key_prompt();
  app.host_session = HostSessionInfo{};
  app.host_session->session_id = "dev-9";
  app.host_session->peer_id = "guest_desktop";
  const test::FrameHarness::Body body = [&](ui::Context& ctx) {
    host::devkey_warning_window(ctx, app, actions);
  };
  h.frame(body);
  EXPECT_TRUE(h.find("Yine de bağlan"));
  app.host_session->session_id = "s-other";
  h.frame(body);
  EXPECT_FALSE(h.find("Yine de bağlan")) << "another session's supporter gets no warning";
}

TEST_F(Prompts, TheInlineKeyWarningAlsoWaitsASecondBeforeAccepting) {
  app.key_prompt = key_prompt();
  const auto body = test::FrameHarness::as_panel(
      [&](ui::Ui& ui) { host::devkey_inline_notice(ui, app, actions); });
  ASSERT_TRUE(h.click("Yine de bağlan", body));
  EXPECT_TRUE(actions.empty()) << "a click in the first second accepts nothing";
  h.advance(1.1);
  ASSERT_TRUE(h.click("Yine de bağlan", body));
  EXPECT_EQ(actions_of<action::AnswerKeyPrompt>(actions),
            (std::vector<action::AnswerKeyPrompt>{{"dev-9", true}}));
}

TEST_F(Prompts, TheRestartRequestIsAnsweredWithTheReentryOnlyWhenOffered) {
  using action::PowerAnswer;
  struct Case {
    bool offered;
    bool tick;
    std::string button;
    PowerAnswer answer;
  };
  const std::vector<Case> cases = {
      {true, true, "Yeniden Başlat", PowerAnswer::AcceptedWithReentry},
      {true, false, "Yeniden Başlat", PowerAnswer::Accepted},
      {false, false, "Yeniden Başlat", PowerAnswer::Accepted},
      {true, true, "Reddet", PowerAnswer::Refused},
  };
  for (const Case& c : cases) {
    test::FrameHarness fresh;
    fresh.ctx().set_embed_viewports(true);
    app.power_request = PowerRequestInfo{"Ayşe", 1090, c.offered, 1};
    host::PowerPromptState state;
    actions.clear();
    const test::FrameHarness::Body body = [&](ui::Context& ctx) {
      host::power_request_window(ctx, state, app, actions);
    };
    fresh.frame(body);
    EXPECT_EQ(fresh.find("Ayşe bu bilgisayarı yeniden başlatmak istiyor").has_value(), true);
    const std::string reentry =
        "Açıldıktan sonra bu destekçi 10 dakika içinde bir kez onaysız yeniden bağlanabilsin";
    EXPECT_EQ(fresh.find(reentry).has_value(), c.offered);
    // Both answers wait a second.
    ASSERT_TRUE(fresh.click(c.button, body));
    EXPECT_TRUE(actions.empty());
    fresh.advance(1.1);
    if (c.tick) {
      ASSERT_TRUE(fresh.click(reentry, body));
    }
    ASSERT_TRUE(fresh.click(c.button, body));
    const auto answers = actions_of<action::AnswerPowerRequest>(actions);
    EXPECT_EQ(answers, (std::vector<action::AnswerPowerRequest>{{c.answer, 1}}))
        << c.button << " offered " << c.offered << " tick " << c.tick;
    // What the prompt sends is what the remote-input guard judges: the
    // answer that lets the supporter back in without asking must come from
    // the person at this computer.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(widens_remote_access(answers.front()), c.answer == PowerAnswer::AcceptedWithReentry)
        << c.button << " offered " << c.offered << " tick " << c.tick;
    EXPECT_EQ(answers.front().allows_reentry(), c.answer == PowerAnswer::AcceptedWithReentry);
    EXPECT_EQ(answers.front().accepts_restart(), c.answer != PowerAnswer::Refused);
  }
}

TEST_F(Prompts, GrantRowsHaveSixColumnsOrSevenOnceARowHoldsRestart) {
  const auto body = test::FrameHarness::as_panel(
      [&](ui::Ui& ui) { host::unattended_users_page(ui, app, actions); });
  app.grant_rows = {local_stores::GrantRow{"ctl-ayse", {0}, std::nullopt}};
  h.frame(body);
  EXPECT_FALSE(h.find("Yeniden başlatma", ui::WidgetType::Checkbox));
  const auto screen = h.find("Ekran", ui::WidgetType::Checkbox);
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->info.enabled) << "the last right stays";
  ASSERT_TRUE(h.click("Klavye ve Fare", body, ui::WidgetType::Checkbox));
  EXPECT_EQ(actions_of<action::UpdateGrant>(actions),
            (std::vector<action::UpdateGrant>{{"ctl-ayse", {1}, true}}));
  ASSERT_TRUE(h.click("İzni kaldır", body));
  EXPECT_EQ(actions_of<action::RemoveGrant>(actions),
            (std::vector<action::RemoveGrant>{{"ctl-ayse"}}));
  app.grant_rows = {local_stores::GrantRow{"ctl-ayse", {0, 1, 8}, std::nullopt}};
  h.frame(body);
  const auto restart = h.find("Yeniden başlatma", ui::WidgetType::Checkbox);
  ASSERT_TRUE(restart);
  EXPECT_TRUE(restart->info.selected);
  // A failed save disables every switch and offers the retry.
  app.grants_unsaved = true;
  h.frame(body);
  EXPECT_FALSE(h.find("Klavye ve Fare", ui::WidgetType::Checkbox)->info.enabled);
  ASSERT_TRUE(h.click("İzin kaydını yeniden dene", body));
  EXPECT_EQ(actions_of<action::RetryGrantSave>(actions).size(), 1u);
}

TEST_F(Prompts, WithoutGrantsOnlyTheEmptySentenceShows) {
  const auto body = test::FrameHarness::as_panel(
      [&](ui::Ui& ui) { host::unattended_users_page(ui, app, actions); });
  h.frame(body);
  EXPECT_TRUE(h.find(
      "Henüz kimse yok. Bir isteği kabul ederken ya da süren oturumun kartında “Hep İzin Ver” "
      "açılırsa o kişi burada görünür."));
  EXPECT_FALSE(h.find("Ekran", ui::WidgetType::Checkbox));
}

TEST(DeviceTrust, TheTablesTakeTheirColumnsFromTheWidth) {
  struct Case {
    float width;
    std::size_t known;
    std::size_t blocked;
  };
  const std::vector<Case> cases = {
      {752.0f, 5, 4}, {751.0f, 4, 4}, {588.0f, 4, 4},
      {587.0f, 3, 4}, {572.0f, 3, 4}, {571.0f, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::known_table_columns(c.width), c.known) << c.width;
    EXPECT_EQ(host::blocked_table_columns(c.width), c.blocked) << c.width;
  }
  EXPECT_EQ(host::age_text(0, 1000), "—");
}

TEST_F(Prompts, KnownDevicesAreForgottenOrBlockedAndBlockedOnesUnblocked) {
  const auto body =
      test::FrameHarness::as_panel([&](ui::Ui& ui) { host::device_trust_tab(ui, app, actions); });
  app.known_devices = {
      local_stores::KnownDeviceRow{"dev-1", "Ayşe", "AB12", "account:ctl-ayse", {}, 10, 900, true}};
  h.frame(body);
  ASSERT_TRUE(h.click("Unut", body));
  ASSERT_TRUE(h.click("Bu Cihazı Engelle", body));
  EXPECT_EQ(actions_of<action::ForgetDevice>(actions),
            (std::vector<action::ForgetDevice>{{"dev-1"}}));
  EXPECT_EQ(actions_of<action::BlockDevice>(actions),
            (std::vector<action::BlockDevice>{{"account:ctl-ayse", "Ayşe", std::nullopt}}));
  // Already blocked: only "Unut"; the blocked list offers "Engeli kaldır".
  app.blocked_devices = {local_stores::BlockedDeviceRow{"account:ctl-ayse", "Ayşe", "Hesap", 0}};
  actions.clear();
  h.frame(body);
  EXPECT_FALSE(h.find("Bu Cihazı Engelle"));
  ASSERT_TRUE(h.click("Engeli kaldır", body));
  EXPECT_EQ(actions_of<action::UnblockDevice>(actions),
            (std::vector<action::UnblockDevice>{{"account:ctl-ayse"}}));
}

TEST_F(Prompts, ARequestIsBlockedOnlyWhenItCarriesTheDeviceIdentity) {
  IncomingRequest r;
  r.request_id = "s-1";
  r.controller_id = "ctl-ayse";
  r.capabilities = {0};
  r.expires_at = 2000;
  app.pending_requests = {r};
  host::RequestChoices choices;
  const auto body = test::FrameHarness::as_panel(
      [&](ui::Ui& ui) { host::incoming_request_cards(ui, app, choices, actions); });
  h.frame(body);
  ASSERT_TRUE(h.find("Bu Cihazı Engelle"));
  EXPECT_FALSE(h.find("Bu Cihazı Engelle")->info.enabled);
  app.blockable_requests = {local_stores::BlockTarget{"s-1", "account:ctl-ayse", "Ayşe"}};
  ASSERT_TRUE(h.click("Bu Cihazı Engelle", body));
  EXPECT_EQ(actions_of<action::BlockDevice>(actions),
            (std::vector<action::BlockDevice>{{"account:ctl-ayse", "Ayşe", "s-1"}}));
}

}  // namespace
}  // namespace ostrel::client_ui
