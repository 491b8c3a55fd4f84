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
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/windows/prompts/key_prompt.hpp"
#include "ostrel/client_ui/windows/prompts/notice_window.hpp"
#include "ostrel/client_ui/windows/prompts/power_prompt.hpp"
#include "ostrel/client_ui/windows/prompts/prompt_place.hpp"
#include "ostrel/client_ui/windows/prompts/request_window.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "prompt_shell.hpp"

namespace ostrel::client_ui {
namespace {

// Picks one kind of action out of the mixed queue, in the order queued, as copies. Other kinds are
// passed over silently, so a test that wants nothing queued at all checks actions.empty() instead.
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

// gtest builds a new fixture for each test, so the view and the queue start empty. Within a test
// the queue keeps growing from frame to frame; a test that compares the same kind of action twice
// has to clear it in between.
class Prompts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets are looked up by their visible text, and the tests spell that text in Turkish; in
    // another language the lookups would find nothing.
    i18n::set_ui_language(i18n::Language::Turkish);
    h.strict_layout(true);
    // Prompt windows are drawn inside the harness's own frame, which is where h.find and h.click
    // look for their buttons.
    h.ctx().set_embed_viewports(true);
    // The other times are set around this clock: a session started at 990 has run ten seconds, and
    // a request that expires at 2000 has 1000 seconds left.
    app.server_time = 1000;
    app.language = 0;
  }
  test::FrameHarness h;
  AppView app;
  AppActions actions;
};

// The default id serves tests in which the session's identity does not matter. Tests of the key
// warning pass "dev-9", the id key_prompt() carries, or a different one to see the warning stay
// away.
HostSessionInfo running_session(std::string id = "s-7") {
  HostSessionInfo s;
  s.session_id = std::move(id);
  s.peer_id = "guest_desktop";
  s.peer_name = "Ayşe";
  s.granted = {0, 1};
  s.status_line = "Bağlandı";
  s.started_at = 990;
  return s;
}

// An unanswered prompt for session "dev-9". The first field is what ties it to a running session
// and what comes back in AnswerKeyPrompt.
local_stores::KeyChangePrompt key_prompt() {
  return local_stores::KeyChangePrompt{"dev-9", "Ayşe", "AB12 CD34", "EF56 7890", 0, 1075, 2};
}

TEST_F(Prompts, TheKeyWindowRefusesAtOnceAndAcceptsOnlyAfterASecond) {
  h.strict_layout(true);
  app.key_prompt = key_prompt();
  app.host_session = running_session("dev-9");
  // The body holds app by reference and runs again in each frame, so a change to app takes effect
  // with the next frame or click.
  const test::FrameHarness::Body body = [&](ui::Context& ctx) {
    host::devkey_warning_window(ctx, app, actions);
  };
  // The wait before accepting counts from the frame that first shows the window, so this frame
  // must come before the clock is advanced.
  h.frame(body);
  const auto accept = h.find("Yine de bağlan");
  ASSERT_TRUE(accept);
  // The accept button is drawn from the start but disabled; a test that only looked for its label
  // would not notice the wait.
  EXPECT_FALSE(accept->info.enabled);
  ASSERT_TRUE(h.click("Reddet", body));
  EXPECT_EQ(actions_of<action::AnswerKeyPrompt>(actions),
            (std::vector<action::AnswerKeyPrompt>{{"dev-9", false}}));
  // Without this the last comparison would see the refusal and the acceptance together, {false,
  // true}, instead of the acceptance alone.
  actions.clear();
  // Moves only the injected clock: 1.1 seconds is just past the one-second wait, and the test does
  // not sleep.
  h.advance(1.1);
  ASSERT_TRUE(h.click("Yine de bağlan", body));
  EXPECT_EQ(actions_of<action::AnswerKeyPrompt>(actions),
            (std::vector<action::AnswerKeyPrompt>{{"dev-9", true}}));
  // Answered (or another supporter's session): no warning.
  app.key_prompt->decision = 1;
  // h.find reads the last frame drawn, so the new decision is visible only after another frame.
  h.frame(body);
  EXPECT_FALSE(h.find("Yine de bağlan"));
}

TEST_F(Prompts, TheKeyWarningShowsForTheSessionItHolds) {
  h.strict_layout(true);
  // The agent names the waiting session; a code supporter's peer id is the
  // same for every one of them.
  app.key_prompt = key_prompt();
  app.host_session = HostSessionInfo{};
  app.host_session->session_id = "dev-9";
  // Differs from the prompt's "dev-9" on purpose: only the session id can make the warning appear
  // here.
  app.host_session->peer_id = "guest_desktop";
  const test::FrameHarness::Body body = [&](ui::Context& ctx) {
    host::devkey_warning_window(ctx, app, actions);
  };
  h.frame(body);
  EXPECT_TRUE(h.find("Yine de bağlan"));
  // The peer id stays the same and only the session id changes, which is enough to take the
  // warning away.
  app.host_session->session_id = "s-other";
  h.frame(body);
  EXPECT_FALSE(h.find("Yine de bağlan")) << "another session's supporter gets no warning";
}

TEST_F(Prompts, TheInlineKeyWarningAlsoWaitsASecondBeforeAccepting) {
  h.strict_layout(true);
  app.key_prompt = key_prompt();
  app.host_session = running_session("dev-9");
  const auto body = h.as_column([&](ui::Ui& ui) { host::devkey_inline_notice(ui, app, actions); });
  // The click reports success because the button is there, even though it is still waiting. The
  // assertion rules out a missing button as the reason for the empty queue; no earlier frame is
  // needed, since click draws the body itself.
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
  // The pairing of no offer with a tick is left out, as there would be no checkbox to click. The
  // last row ticks the re-entry and then refuses: the tick must not turn a refusal into any kind
  // of consent.
  const std::vector<Case> cases = {
      {true, true, "Yeniden Başlat", PowerAnswer::AcceptedWithReentry},
      {true, false, "Yeniden Başlat", PowerAnswer::Accepted},
      {false, false, "Yeniden Başlat", PowerAnswer::Accepted},
      {true, true, "Reddet", PowerAnswer::Refused},
  };
  for (const Case& c : cases) {
    // Each case gets its own harness and prompt state, so neither the elapsed wait nor a tick
    // carries over from the case before. The fixture's harness is not used here, which is why its
    // layout settings are repeated.
    test::FrameHarness fresh;
    fresh.strict_layout(true);
    fresh.ctx().set_embed_viewports(true);
    // The trailing 1 is expected back as the second field of the answer, tying the answer to this
    // request.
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
    // The checkbox must be absent, not merely disabled, when the re-entry is not offered.
    EXPECT_EQ(fresh.find(reentry).has_value(), c.offered);
    // Both answers wait a second.
    ASSERT_TRUE(fresh.click(c.button, body));
    // This holds for "Reddet" too, unlike the key warning, where refusing works at once.
    EXPECT_TRUE(actions.empty());
    fresh.advance(1.1);
    // The tick has to be set before the answer button is pressed, because the answer is formed
    // from it at that click.
    if (c.tick) {
      ASSERT_TRUE(fresh.click(reentry, body));
    }
    ASSERT_TRUE(fresh.click(c.button, body));
    const auto answers = actions_of<action::AnswerPowerRequest>(actions);
    EXPECT_EQ(answers, (std::vector<action::AnswerPowerRequest>{{c.answer, 1}}))
        << c.button << " offered " << c.offered << " tick " << c.tick;
    // What the prompt sends is what the remote-input guard judges: an
    // answer that lets the supporter restart this computer (and back in
    // without asking, with the tick) must come from the person at it.
    ASSERT_EQ(answers.size(), 1u);
    // The size check before this keeps front() from being called on an empty vector, which would
    // be undefined. Both kinds of acceptance widen the access; only the refusal does not.
    EXPECT_EQ(widens_remote_access(answers.front()), c.answer != PowerAnswer::Refused)
        << c.button << " offered " << c.offered << " tick " << c.tick;
    // The two predicates differ for the plain acceptance: Accepted gives no re-entry but does
    // accept the restart, AcceptedWithReentry gives both, and Refused gives neither.
    EXPECT_EQ(answers.front().allows_reentry(), c.answer == PowerAnswer::AcceptedWithReentry);
    EXPECT_EQ(answers.front().accepts_restart(), c.answer != PowerAnswer::Refused);
  }
}

TEST_F(Prompts, GrantRowsHaveSixColumnsOrSevenOnceARowHoldsRestart) {
  const auto body = h.as_page([&](ui::Ui& ui) { host::unattended_users_page(ui, app, actions); });
  app.grant_rows = {local_stores::GrantRow{"ctl-ayse", {0}, std::nullopt}};
  h.frame(body);
  // The widget type narrows the search to the switch itself, so other text with the same wording,
  // such as a column title, would not count.
  EXPECT_FALSE(h.find("Yeniden başlatma", ui::WidgetType::Checkbox));
  // The row holds right 0 alone. Switching it off would leave a grant with no rights, so its
  // switch is disabled and removing the grant goes through "İzni kaldır".
  const auto screen = h.find("Ekran", ui::WidgetType::Checkbox);
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->info.enabled) << "the last right stays";
  ASSERT_TRUE(h.click("Klavye ve Fare", body, ui::WidgetType::Checkbox));
  // The action names only the right that was switched, {1}, and its new state, not the resulting
  // list {0, 1}.
  EXPECT_EQ(actions_of<action::UpdateGrant>(actions),
            (std::vector<action::UpdateGrant>{{"ctl-ayse", {1}, true}}));
  // The queue still holds the UpdateGrant from the click before; actions_of leaves it out, so no
  // clear is needed.
  ASSERT_TRUE(h.click("İzni kaldır", body));
  EXPECT_EQ(actions_of<action::RemoveGrant>(actions),
            (std::vector<action::RemoveGrant>{{"ctl-ayse"}}));
  // The page only queues actions and the test changes the rows itself. Right 8 is the restart: one
  // row holding it is enough to bring in the seventh column.
  app.grant_rows = {local_stores::GrantRow{"ctl-ayse", {0, 1, 8}, std::nullopt}};
  h.frame(body);
  const auto restart = h.find("Yeniden başlatma", ui::WidgetType::Checkbox);
  ASSERT_TRUE(restart);
  // Comparing with an optional fails both for an unticked box and for a widget that reports no
  // selected state at all.
  EXPECT_EQ(restart->info.selected, std::optional(true));
  // A failed save disables every switch and offers the retry.
  app.grants_unsaved = true;
  h.frame(body);
  // This row holds three rights, so the switch cannot be disabled for being the last one; the
  // unsaved state must be the cause.
  EXPECT_FALSE(h.find("Klavye ve Fare", ui::WidgetType::Checkbox)->info.enabled);
  ASSERT_TRUE(h.click("İzin kaydını yeniden dene", body));
  EXPECT_EQ(actions_of<action::RetryGrantSave>(actions).size(), 1u);
}

TEST_F(Prompts, WithoutGrantsOnlyTheEmptySentenceShows) {
  const auto body = h.as_page([&](ui::Ui& ui) { host::unattended_users_page(ui, app, actions); });
  h.frame(body);
  EXPECT_TRUE(h.find(
      "Henüz kimse yok. Bir isteği kabul ederken ya da süren oturumun kartında “Hep İzin Ver” "
      "açılırsa o kişi burada görünür."));
  // No switch means no row was drawn beside the sentence.
  EXPECT_FALSE(h.find("Ekran", ui::WidgetType::Checkbox));
}

TEST(DeviceTrust, TheTablesTakeTheirColumnsFromTheWidth) {
  struct Case {
    float width;
    std::size_t known;
    std::size_t blocked;
  };
  // The widths stand on both sides of each limit: the known table drops to 4 columns below 752 and
  // to 3 below 588, the blocked table to 3 below 572. From 572 to 587 the blocked table therefore
  // has one column more than the known one.
  const std::vector<Case> cases = {
      {752.0f, 5, 4}, {751.0f, 4, 4}, {588.0f, 4, 4},
      {587.0f, 3, 4}, {572.0f, 3, 4}, {571.0f, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::known_table_columns(c.width), c.known) << c.width;
    EXPECT_EQ(host::blocked_table_columns(c.width), c.blocked) << c.width;
  }
  // A time of 0 gives a dash instead of an age of 1000 seconds.
  EXPECT_EQ(host::age_text(0, 1000), "—");
}

TEST_F(Prompts, KnownDevicesAreForgottenOrBlockedAndBlockedOnesUnblocked) {
  const auto body = h.as_page([&](ui::Ui& ui) { host::device_trust_tab(ui, app, actions); });
  // The row carries two identifiers with different uses: "dev-1" is what forgetting names, while
  // "account:ctl-ayse" is what blocking names.
  app.known_devices = {
      local_stores::KnownDeviceRow{"dev-1", "Ayşe", "AB12", "account:ctl-ayse", {}, 10, 900, true}};
  h.frame(body);
  // "Unut" only queues an action, so the row is still there for the next click.
  ASSERT_TRUE(h.click("Unut", body));
  ASSERT_TRUE(h.click("Bu Cihazı Engelle", body));
  EXPECT_EQ(actions_of<action::ForgetDevice>(actions),
            (std::vector<action::ForgetDevice>{{"dev-1"}}));
  // The last field stays empty because this block does not come from a waiting request; the
  // request card fills it with the request's id.
  EXPECT_EQ(actions_of<action::BlockDevice>(actions),
            (std::vector<action::BlockDevice>{{"account:ctl-ayse", "Ayşe", std::nullopt}}));
  // Already blocked: only "Unut"; the blocked list offers "Engeli kaldır".
  app.blocked_devices = {local_stores::BlockedDeviceRow{"account:ctl-ayse", "Ayşe", "Hesap", 0}};
  actions.clear();
  h.frame(body);
  // The blocked entry repeats the known device's identity, "account:ctl-ayse", so the known row no
  // longer offers to block it.
  EXPECT_FALSE(h.find("Bu Cihazı Engelle"));
  ASSERT_TRUE(h.click("Engeli kaldır", body));
  EXPECT_EQ(actions_of<action::UnblockDevice>(actions),
            (std::vector<action::UnblockDevice>{{"account:ctl-ayse"}}));
}

// Each list's header ends on the number of its entries and an info icon
// whose hover text explains the list.
TEST_F(Prompts, EachDeviceListsHeaderCountsItsEntriesAndExplainsItself) {
  const auto body = h.as_page([&](ui::Ui& ui) { host::device_trust_tab(ui, app, actions); });
  app.known_devices = {
      local_stores::KnownDeviceRow{"dev-1", "Ayşe", "AB12", "account:ctl-ayse", {}, 10, 900, true},
      local_stores::KnownDeviceRow{"dev-2", "Ali", "CD34", std::nullopt, {}, 10, 900, false}};
  h.frame(body);
  // Positions are read below, and in an immediate-mode interface a size measured in one frame may
  // only be used in the next, so a second frame is drawn.
  h.frame(body);
  struct Case {
    std::string title;
    std::string count;
    std::string explanation;
  };
  // The second list is left empty to show that its header still carries a count, "0".
  const std::vector<Case> cases = {
      {"Tanınan Cihazlar", "2",
       "Bağlandığınız ve size bağlanan cihazların güvenlik anahtarları ilk bağlantıda "
       "kaydedilir. Anahtar sonradan değişirse uyarılırsınız. “Unut” kaydı siler; sonraki "
       "bağlantı yeni cihaz gibi kaydedilir."},
      {"Engellenen Cihazlar", "0",
       "Engellenen cihazlardan gelen istekler size sorulmadan reddedilir ve Günlük'e yazılır. "
       "Engel, otomatik izinler ve yeniden bağlanma dahil her yolu kapatır."},
  };
  for (const Case& c : cases) {
    const auto title = h.find(c.title);
    ASSERT_TRUE(title) << c.title << ::testing::PrintToString(h.labels());
    std::optional<ui::AccessNode> pill;
    // A bare "2" or "0" may appear elsewhere on the page, so the count is chosen by its height on
    // the page as well as its text. A title from y 100 to 120 admits centres from 100 to 140,
    // which takes in the detail line below it.
    for (const auto& n : h.last().platform_output.accessibility) {
      // On the header's row: level with the title and its detail line.
      if (n.info.label == c.count && n.rect.center().y >= title->rect.min.y &&
          n.rect.center().y <= title->rect.max.y + title->rect.height()) {
        pill = n;
      }
    }
    ASSERT_TRUE(pill) << c.title << ::testing::PrintToString(h.labels());
    EXPECT_GT(pill->rect.min.x, title->rect.max.x) << c.title;
    // The info icon (16 points) stands just left of the pill: the pointer
    // moves left from the pill's edge until the explanation shows.
    bool explained = false;
    // Steps of 4 points cannot jump over an icon 16 points wide. At most ten positions are tried,
    // from 4 to 40 points left of the pill.
    for (float dx = 4.0f; dx <= 40.0f && !explained; dx += 4.0f) {
      const ui::Pos2 at{pill->rect.min.x - dx, pill->rect.center().y};
      // The pointer has to arrive in a frame before the clock moves, so that the second that
      // follows counts as hovering. The two frames after it give the tooltip time to appear.
      h.frame(body, {ui::test::Headless::move(at)});
      h.advance(1.0);  // past the tooltip's delay
      h.frame(body);
      h.frame(body);
      explained = h.find(c.explanation).has_value();
    }
    EXPECT_TRUE(explained) << c.title << ::testing::PrintToString(h.labels());
  }
}

TEST_F(Prompts, ARequestIsBlockedOnlyWhenItCarriesTheDeviceIdentity) {
  IncomingRequest r;
  r.request_id = "s-1";
  r.controller_id = "ctl-ayse";
  r.capabilities = {0};
  r.expires_at = 2000;
  app.pending_requests = {r};
  host::RequestChoices choices;
  const auto body =
      h.as_page([&](ui::Ui& ui) { host::incoming_request_cards(ui, app, choices, actions); });
  h.frame(body);
  ASSERT_TRUE(h.find("Bu Cihazı Engelle"));
  // The request already has a controller id, but that alone does not enable the block: the button
  // stays disabled until a matching block target arrives.
  EXPECT_FALSE(h.find("Bu Cihazı Engelle")->info.enabled);
  // The target is matched to the card by "s-1". The action then takes the identity and name from
  // the target and adds the request's id.
  app.blockable_requests = {local_stores::BlockTarget{"s-1", "account:ctl-ayse", "Ayşe"}};
  ASSERT_TRUE(h.click("Bu Cihazı Engelle", body));
  EXPECT_EQ(actions_of<action::BlockDevice>(actions),
            (std::vector<action::BlockDevice>{{"account:ctl-ayse", "Ayşe", "s-1"}}));
}

// --- the prompts and notices in the desktop program's frames

const std::string kRecorded = "Bu oturum destek veren kişi tarafından kaydediliyor.";
const std::string kMicrophone = "Mikrofonunuz açık: destekçi sizi duyabilir.";
// Another window of the program (a session's chat window) and where it is.
const ui::Id kOtherWindow = ui::Id::new_("ostrel-chat").with(0).with(7);
// Runs from -100 to 4900 on both axes, so it also covers the notice window that some cases place
// at (1500, 900).
const ui::Rect kEverywhere = ui::Rect::from_min_size({-100, -100}, {5000, 5000});

TEST(SessionNotice, TheRecordingNoticeIsOnTheScreenWhereverTheMainWindowIs) {
  struct Case {
    std::string name;
    std::function<void(test::PromptShell&)> change;
    bool window;  // the notice window shows
    bool told;    // the host confirms the notice to the supporter
  };
  const ui::Id notice = host::notice_window_id();
  // The two results are separate. The window is asked for when the main window cannot show the
  // notice; the confirmation also needs the notice to be visible somewhere, so the last three
  // cases ask for the window and still confirm nothing.
  const std::vector<Case> cases = {
      {"the main window shows the session card", [](test::PromptShell&) {}, false, true},
      {"the main window minimised",
       [](test::PromptShell& s) {
         s.h.root_info.minimized = true;
         s.h.root_info.inner_rect.reset();
         s.h.root_info.outer_rect.reset();
       },
       true, true},
      {"the main window hidden in the tray",
       [](test::PromptShell& s) {
         // Hiding in the tray takes two changes: the program's own state, and the platform's
         // report that the window is no longer mapped.
         s.app->window().hidden_in_tray = true;
         s.h.root_info.mapped = false;
       },
       true, true},
      {"another window of the program covers the card",
       [](test::PromptShell& s) {
         s.h.root_info.windows_above->push_back({kOtherWindow, kEverywhere});
       },
       true, true},
      {"another window of the program beside the card",
       [](test::PromptShell& s) {
         // Spans x 1200 to 1500 and y 600 to 800, clear of the notice in the card. A window above
         // the main one matters only where it covers the notice.
         s.h.root_info.windows_above->push_back(
             {kOtherWindow, ui::Rect::from_min_size({1200, 600}, {300, 200})});
       },
       false, true},
      {"the main window minimised and the notice window too",
       [&](test::PromptShell& s) {
         s.h.root_info.minimized = true;
         s.h.root_info.inner_rect.reset();
         // is_shown still holds in this case: it says the program asks for the window, not that
         // the person can see it.
         s.report(notice).minimized = true;
         s.report(notice).inner_rect.reset();
       },
       true, false},
      {"the main window minimised and the notice window covered",
       [&](test::PromptShell& s) {
         s.h.root_info.minimized = true;
         s.h.root_info.inner_rect.reset();
         s.report(notice).mapped = true;
         s.report(notice).minimized = false;
         s.report(notice).inner_rect = ui::Rect::from_min_size({1500, 900}, {380, 90});
         // The whole covering rectangle lies over the notice window's 380 by 90 points, so the
         // window exists on the screen but cannot be read.
         s.report(notice).windows_above = {{kOtherWindow, kEverywhere}};
       },
       true, false},
      {"the main window hidden and the notice window unmapped",
       [&](test::PromptShell& s) {
         s.app->window().hidden_in_tray = true;
         s.h.root_info.mapped = false;
         s.report(notice).mapped = false;
         s.report(notice).inner_rect = ui::Rect::from_min_size({1500, 900}, {380, 90});
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes the window reports, so each starts from a new shell with the card in view.
    test::PromptShell s;
    s.backend->app.host_session = running_session();
    s.backend->app.session_recorded = true;
    s.frames(3);
    ASSERT_TRUE(s.notice_told()) << "the card shows the notice at first";
    // Checked before the change, so that a window found afterwards must come from the change and
    // not from the start.
    ASSERT_FALSE(s.is_shown(notice));
    c.change(s);
    s.frames(3);
    EXPECT_EQ(s.is_shown(notice), c.window);
    if (c.window) {
      EXPECT_TRUE(s.has_label(notice, kRecorded));
      EXPECT_FALSE(s.has_label(notice, kMicrophone));
      const auto b = s.builders[notice];
      // Being on top matters because the main window is out of view and the person is probably
      // working in another program.
      EXPECT_EQ(b.window_level, ui::WindowLevel::AlwaysOnTop);
      EXPECT_EQ(b.title, "Oturum Bildirimi · ostrel");
    }
    EXPECT_EQ(s.notice_told(), c.told);
    // The recording over, nothing is shown and nothing confirmed.
    s.backend->app.session_recorded = false;
    s.frames(2);
    EXPECT_FALSE(s.is_shown(notice));
    EXPECT_FALSE(s.notice_told());
    // gtest evaluates the streamed message only when the check fails, that is, when there is at
    // least one report; begin() is not dereferenced on an empty collection.
    EXPECT_TRUE(s.window_reports.empty()) << *s.window_reports.begin();
  }
}

TEST(SessionNotice, TheMicrophoneIsShownWhileItStreamsAndShowTakesThePersonToTheCard) {
  const ui::Id notice = host::notice_window_id();
  test::PromptShell s;
  s.backend->app.host_session = running_session();
  s.backend->app.voice_active = true;
  // The middle switch is the microphone: turning that one off further down is what ends the
  // notice.
  s.backend->app.audio_switches = {true, true, true};
  s.frames(2);
  EXPECT_FALSE(s.is_shown(notice)) << "the card says the microphone is on";
  s.h.root_info.minimized = true;
  s.h.root_info.inner_rect.reset();
  s.frames(2);
  ASSERT_TRUE(s.is_shown(notice));
  EXPECT_TRUE(s.has_label(notice, kMicrophone));
  EXPECT_FALSE(s.has_label(notice, kRecorded));
  EXPECT_FALSE(s.notice_told()) << "no recording: nothing to confirm";
  // "Göster" brings the main window forward.
  s.root_commands.clear();
  // The earlier commands to the main window were cleared just before, so the counts below belong
  // to this click alone.
  ASSERT_TRUE(s.click(notice, "Göster"));
  EXPECT_EQ(s.root_commands_of<ui::vc::Focus>(), 1u) << "brought forward";
  // The main window is minimised here, so it needs a Minimized command as well as the focus.
  EXPECT_EQ(s.root_commands_of<ui::vc::Minimized>(), 1u);
  // Switched off, the microphone needs no notice.
  s.backend->app.audio_switches = {true, false, true};
  s.frames(2);
  EXPECT_FALSE(s.is_shown(notice));
  EXPECT_TRUE(s.window_reports.empty()) << *s.window_reports.begin();
}

// The agent's notice set while a session runs (a remote click the guard
// refused, a file that landed) is on the screen while the session runs: in
// the session card while the main window shows it, else in the notice
// window; "Kapat" closes it in either place. A request that waits
// meanwhile does not repeat it.
TEST(SessionNotice, TheAgentsNoticeDuringASessionIsOnTheScreenWhileTheSessionRuns) {
  const std::string kLocalOnly =
      "Bu izni yalnızca bu bilgisayarın başındaki kişi açabilir; uzaktan açılamaz. Bilgisayarın "
      "kendi faresini kullanın.";
  const std::string kLanded = "“payload-ğüş.bin” alındı ve doğrulandı.";
  const ui::Id notice = host::notice_window_id();
  for (const std::string& text : {kLocalOnly, kLanded}) {
    SCOPED_TRACE(text);
    test::PromptShell s;
    s.backend->app.host_session = running_session();
    // The session is drawn before the notice is set, so the notice arrives while the session is
    // already running.
    s.frames(2);
    s.backend->app.agent_notice = text;
    IncomingRequest r;
    r.request_id = "s-9";
    r.controller_id = "ctl-ayse";
    r.caller_name = "Ayşe";
    r.capabilities = {0, 1};
    r.expires_at = 2000;
    s.backend->app.pending_requests = {r};
    s.frames(3);
    const auto in_card = s.h.find(text);
    ASSERT_TRUE(in_card) << "the session card shows the notice";
    EXPECT_GT(in_card->rect.width(), 0.0f);
    const auto all = s.h.labels();
    // The waiting request's card is drawn in the same frame; a second copy of the text there would
    // make this 2.
    EXPECT_EQ(std::count(all.begin(), all.end(), text), 1) << "once: not in the request card";
    EXPECT_FALSE(s.is_shown(notice)) << "the card shows it";
    // The main window minimised: the notice window.
    s.h.root_info.minimized = true;
    s.h.root_info.inner_rect.reset();
    s.frames(3);
    ASSERT_TRUE(s.is_shown(notice));
    EXPECT_TRUE(s.has_label(notice, text));
    EXPECT_EQ(s.builders[notice].window_level, ui::WindowLevel::AlwaysOnTop);
    // Closed there, it is gone from both places.
    ASSERT_TRUE(s.click(notice, "Kapat"));
    // The test does not reset agent_notice itself: the click on "Kapat" alone has to remove the
    // notice from both places.
    s.frames(2);
    EXPECT_FALSE(s.is_shown(notice));
    s.h.root_info.minimized = false;
    // Minimising dropped the rectangle, so restoring the window has to give it back; a window
    // without one does not count as visible.
    s.h.root_info.inner_rect = ui::Rect::from_min_size({40, 30}, {1248, 736});
    s.frames(3);
    // Shows that the card is back, so the missing text below means a closed notice and not an
    // undrawn card.
    EXPECT_TRUE(s.h.find("Oturumu bitir")) << "the card is drawn";
    EXPECT_FALSE(s.h.find(text));
    EXPECT_TRUE(s.window_reports.empty()) << *s.window_reports.begin();
  }
}

// With "Mikrofonum" on and no sound device the microphone cannot be
// opened: nothing says that the supporter hears the person, neither the
// card nor the notice window, nor the closed section's "Mikrofon açık".
TEST(SessionNotice, AMicrophoneThatCannotOpenIsNotSaidToBeHeard) {
  const ui::Id notice = host::notice_window_id();
  test::PromptShell s;
  s.backend->app.host_session = running_session();
  s.backend->app.voice_active = true;
  // The microphone switch is on and the voice is active, so only the failed opening keeps the
  // notice away.
  s.backend->app.audio_switches = {false, true, false};
  s.backend->app.microphone_unavailable = true;
  s.backend->app.audio_notice = "Mikrofon açılamadı (izin veya cihaz yok).";
  s.frames(3);
  ASSERT_TRUE(s.h.find("Oturumu bitir")) << "the card is drawn";
  EXPECT_FALSE(s.h.find(kMicrophone));
  EXPECT_FALSE(s.h.find("Mikrofon açık"));
  s.h.root_info.minimized = true;
  s.h.root_info.inner_rect.reset();
  s.frames(3);
  EXPECT_FALSE(s.is_shown(notice)) << "no notice applies";
  EXPECT_FALSE(s.has_label(notice, kMicrophone));
  // Opened at last, it streams: the notice is back.
  s.backend->app.microphone_unavailable = false;
  // The main window is still minimised, so the notice returns in its own window; nothing but the
  // unavailable flag has changed.
  s.frames(3);
  ASSERT_TRUE(s.is_shown(notice));
  EXPECT_TRUE(s.has_label(notice, kMicrophone));
}

TEST(SessionNotice, WhereAWindowIsOnTheScreen) {
  ui::ViewportInfo w;
  w.mapped = true;
  w.minimized = false;
  w.inner_rect = ui::Rect::from_min_size({100, 50}, {800, 600});
  w.windows_above.emplace();
  // Relative to the window's content, which starts at (100, 50). On the screen it covers x 120 to
  // 380 and y 350 to 390, the range the cases below are measured against.
  const ui::Rect notice = ui::Rect::from_min_size({20, 300}, {260, 40});  // at (120, 350)
  struct Case {
    std::string name;
    std::function<void(ui::ViewportInfo&)> change;
    bool on_screen;
  };
  const ui::Id notice_window = host::notice_window_id();
  const std::vector<Case> cases = {
      {"mapped, nothing above", [](ui::ViewportInfo&) {}, true},
      {"not mapped", [](ui::ViewportInfo& i) { i.mapped = false; }, false},
      {"minimised", [](ui::ViewportInfo& i) { i.minimized = true; }, false},
      {"no rectangle", [](ui::ViewportInfo& i) { i.inner_rect.reset(); }, false},
      {"a window above over it",
       [](ui::ViewportInfo& i) {
         // Covers only x 300 to 380 of the notice; a partial overlap is enough to count as hidden.
         i.windows_above = {{kOtherWindow, ui::Rect::from_min_size({300, 340}, {100, 100})}};
       },
       false},
      {"a window above only touching it",
       [](ui::ViewportInfo& i) {
         // Starts at x 380, exactly where the notice ends. A shared edge with no common area hides
         // nothing.
         i.windows_above = {{kOtherWindow, ui::Rect::from_min_size({380, 340}, {100, 100})}};
       },
       true},
      {"a window above elsewhere",
       [](ui::ViewportInfo& i) {
         i.windows_above = {{kOtherWindow, ui::Rect::from_min_size({500, 100}, {100, 100})}};
       },
       true},
      {"the notice window above it (set aside)",
       [&](ui::ViewportInfo& i) {
         // The window id passed as the last argument is left out of the check; otherwise the
         // notice window could count as hiding the card and so keep itself open.
         i.windows_above = {{notice_window, kEverywhere}};
       },
       true},
      {"the stacking not reported", [](ui::ViewportInfo& i) { i.windows_above.reset(); }, true},
  };
  for (const Case& c : cases) {
    ui::ViewportInfo info = w;
    c.change(info);
    EXPECT_EQ(host::rect_on_screen(info, notice, notice_window), c.on_screen) << c.name;
  }
}

TEST(KeyPrompt, ShowsOnlyForTheRunningSessionsSupporterAndWithTheKeyIcon) {
  struct Case {
    std::string name;
    std::optional<HostSessionInfo> session;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"no session", std::nullopt, false},
      {"the session the key came with", running_session("dev-9"), true},
      {"another session", running_session("s-other"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PromptShell s;
    s.backend->app.key_prompt = key_prompt();
    s.backend->app.host_session = c.session;
    s.frames(2);
    const ui::Id id = host::key_prompt_window_id();
    EXPECT_EQ(s.is_shown(id), c.shown);
    // The warning appears in two places under the same condition: its own window, checked above,
    // and the main window's column, checked here.
    EXPECT_EQ(s.h.find("Yine de bağlan").has_value(), c.shown) << "the warning in the column";
    if (c.shown) {
      const auto images = s.painted_images(id);
      EXPECT_TRUE(images.contains("bytes://../assets/icons/key.svg"));
      EXPECT_FALSE(images.contains("bytes://../assets/icons/check.svg"));
    }
    EXPECT_TRUE(s.window_reports.empty()) << *s.window_reports.begin();
  }
}

TEST(PromptPlace, ThePromptsOpenOnTheMonitorOfTheMainWindow) {
  struct Case {
    std::optional<ui::Rect> monitor;
    ui::Pos2 at;
  };
  // The prompt is centred as 460 points wide and placed 16 below the monitor's top. For the second
  // monitor that is 1920 + (1920 - 460) / 2 = 2650; for the one left of the origin, -1280 + 410 =
  // -870. With no monitor known it falls back to (24, 16).
  const std::vector<Case> cases = {
      {std::nullopt, {24, 16}},
      {ui::Rect::from_min_size({0, 0}, {1920, 1080}), {730, 16}},
      {ui::Rect::from_min_size({1920, 0}, {1920, 1080}), {2650, 16}},
      {ui::Rect::from_min_size({-1280, 200}, {1280, 1024}), {-870, 216}},
      {ui::Rect::from_min_size({0, 0}, {1365, 768}), {453, 16}},  // 452.5 rounds up
      {ui::Rect::from_min_size({100, 0}, {460, 300}), {100, 16}},
  };
  for (const Case& c : cases) {
    const ui::Pos2 at = host::prompt_position(c.monitor);
    EXPECT_EQ(at.x, c.at.x);
    EXPECT_EQ(at.y, c.at.y);
  }
  // The notice window in the corner of the monitor's usable part.
  const ui::Pos2 corner =
      host::notice_window_position(ui::Rect::from_min_size({1920, 0}, {1920, 1040}), {380, 90});
  // Measured from the right and bottom edges with a margin of 16, giving (3444, 934). The usable
  // height of 1040 is what counts, not the monitor's full height.
  EXPECT_EQ(corner.x, 1920 + 1920 - 380 - 16);
  EXPECT_EQ(corner.y, 1040 - 90 - 16);
}

TEST(PromptPlace, OnASecondMonitorThePromptsOpenThere) {
  test::PromptShell s;
  // The main window on the right-hand monitor, out of view.
  s.h.root_info.monitor_rect = ui::Rect::from_min_size({1920, 0}, {1920, 1080});
  s.h.root_info.monitor_usable_rect = ui::Rect::from_min_size({1920, 0}, {1920, 1040});
  s.h.root_info.minimized = true;
  s.h.root_info.inner_rect.reset();
  s.h.root_info.outer_rect.reset();
  s.backend->app.power_request = PowerRequestInfo{"Ayşe", 1090, false, 0};
  IncomingRequest r;
  r.request_id = "s-1";
  r.controller_id = "ctl-ayse";
  r.capabilities = {0, 1};
  r.expires_at = 2000;
  s.backend->app.pending_requests = {r};
  s.frames(2);
  s.h.advance(0.5);
  s.frames(2);
  // Both prompts are open at once and both take the same place, 2650 being the centred position on
  // the right-hand monitor.
  for (const ui::Id id : {host::power_prompt_window_id(), host::request_window_id()}) {
    ASSERT_TRUE(s.is_shown(id));
    ASSERT_TRUE(s.builders[id].position);
    EXPECT_EQ(s.builders[id].position->x, 2650);
    EXPECT_EQ(s.builders[id].position->y, 16);
  }
  EXPECT_TRUE(s.window_reports.empty()) << *s.window_reports.begin();
}

TEST(RequestWindow, ItsOutlineIsTheAccentAndItsButtonsStandClearOfTheBottomEdge) {
  test::PromptShell s;
  // The main window is neither minimised nor hidden; being out of focus is enough here for the
  // request window to open.
  s.h.root_info.focused = false;
  IncomingRequest r;
  r.request_id = "s-1";
  r.controller_id = "ctl-ayse";
  // Six capabilities make a longer list than the one or two used elsewhere, pushing the buttons
  // further down before the margin is measured.
  r.capabilities = {0, 1, 2, 3, 4, 5};
  r.expires_at = 2000;
  s.backend->app.pending_requests = {r};
  s.frames(2);
  s.h.advance(1.5);
  s.frames(3);
  const ui::Id id = host::request_window_id();
  ASSERT_TRUE(s.is_shown(id));
  const auto accept = s.find(id, "Kabul Et");
  ASSERT_TRUE(accept);
  const float height = s.builders[id].inner_size->y;
  // If the button ends at 390, the window must be at least 400 high.
  EXPECT_GE(height, accept->rect.max.y + 10.0f) << "the frame's bottom margin under the buttons";
  // The outline: the accent at alpha 140 (the painted colours are straight).
  const ui::Color32 accent = current_palette().accent;
  // Compares one byte of a packed colour, allowing a difference of 2 for rounding. The cast to int
  // keeps the subtraction signed; unsigned, a byte slightly below the wanted value would wrap to a
  // huge number.
  const auto near = [](std::uint32_t v, int shift, std::uint8_t want) {
    return std::abs(static_cast<int>((v >> shift) & 0xFFu) - want) <= 2;
  };
  const auto colours = s.painted_colours(id);
  // Red is in the lowest byte and alpha in the highest. Alpha must be exactly 140, which keeps the
  // fully opaque accent from passing as the outline.
  EXPECT_TRUE(std::any_of(colours.begin(), colours.end(), [&](std::uint32_t v) {
    return (v >> 24) == 140u && near(v, 0, accent.r) && near(v, 8, accent.g) &&
           near(v, 16, accent.b);
  })) << "the accent outline";
  EXPECT_TRUE(s.window_reports.empty()) << *s.window_reports.begin();
}

}  // namespace
}  // namespace ostrel::client_ui
