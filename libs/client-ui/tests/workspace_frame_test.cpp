// The workspace in headless frames: the rail switches pages and takes
// notice of the chat, the selections and the transfer fallback are applied
// before the rail is drawn, the own code card and the version footer; and
// the footer's timing and the code's size as tables; the rail's labels in
// every language.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../src/shell/workspace.hpp"
#include "../toolkit/tests/headless.hpp"
#include "frame_harness.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {
namespace {

using ui::test::Headless;

TEST(Footer, ShowsAFinishedCheckForFourSeconds) {
  FooterState s;
  // Idle.
  EXPECT_FALSE(footer_step(s, false, false, 1.0));
  // A click shows the check at once until the copy says it runs.
  s.check_shown_until = 3.0;
  EXPECT_TRUE(footer_step(s, false, false, 2.0));
  EXPECT_TRUE(footer_step(s, false, true, 4.0));
  EXPECT_TRUE(footer_step(s, false, true, 6.0));
  // The check ends: its result stays for 4 seconds.
  EXPECT_FALSE(footer_step(s, false, false, 7.0));
  EXPECT_DOUBLE_EQ(s.result_until, 11.0);
  EXPECT_FALSE(footer_step(s, false, false, 8.0));
  EXPECT_DOUBLE_EQ(s.result_until, 11.0);
  // A check that ends with an update ready.
  FooterState r;
  EXPECT_TRUE(footer_step(r, false, true, 1.0));
  EXPECT_FALSE(footer_step(r, true, false, 2.0));
  EXPECT_DOUBLE_EQ(r.result_until, 6.0);
}

TEST(OwnCode, OnlyNineDigitsShowAsACode) {
  EXPECT_EQ(shown_connection_code("123456789"), "123 456 789");
  EXPECT_EQ(shown_connection_code("12345678"), std::nullopt);
  EXPECT_EQ(shown_connection_code("12345678a"), std::nullopt);
  EXPECT_EQ(shown_connection_code("1234567890"), std::nullopt);
  EXPECT_EQ(shown_connection_code(""), std::nullopt);
  // 27 while it fits, smaller in a narrow column, never below 18.
  EXPECT_FLOAT_EQ(connection_code_size(400.0f, 8.0f, 150.0f, 11), 27.0f);
  // The room beside the copy button (200 - 24 - 8) less the letter
  // spacing of 11 characters, for the code's 200 points at 27.
  EXPECT_NEAR(connection_code_size(200.0f, 8.0f, 200.0f, 11), 27.0f * 157.0f / 200.0f, 1e-3f);
  EXPECT_FLOAT_EQ(connection_code_size(60.0f, 8.0f, 200.0f, 11), 18.0f);
}

class Workspace : public ::testing::Test {
 protected:
  // Every frame of the main window is laid out soundly (the layout check
  // fails the test).
  Workspace() : h({1280, 820}) { h.strict_layout(true); }
  ui::FullOutput frame(std::vector<ui::Event> ev = {}) {
    return h.frame(
        [&](ui::Context& c) {
          ui::CentralPanel().frame(ui::Frame::none()).show(c, [&](ui::Ui& ui) {
            draw_workspace(ui, view, state, actions);
          });
        },
        std::move(ev));
  }
  const ui::AccessNode* find(const ui::FullOutput& out, std::string_view label) {
    for (const auto& n : out.platform_output.accessibility) {
      if (n.info.label == label) {
        last = n;
        return &last;
      }
    }
    return nullptr;
  }
  // Clicks the control with this description (found in a fresh frame).
  void click(std::string_view label) {
    frame();
    const auto out = frame();
    const ui::AccessNode* n = find(out, label);
    ASSERT_NE(n, nullptr) << label;
    const ui::Pos2 at = n->rect.center();
    frame({Headless::move(at)});
    frame({Headless::press(at)});
    release_out = frame({Headless::release(at)});
    frame();
  }
  test::FrameHarness h;
  WorkspaceView view;
  WorkspaceState state;
  AppActions actions;
  ui::AccessNode last;
  ui::FullOutput release_out;
};

TEST_F(Workspace, TheRailSwitchesPagesAndSettingsShowItsTabs) {
  EXPECT_EQ(state.page, WorkspacePage::Connect);
  click("Ayarlar");
  EXPECT_EQ(state.page, WorkspacePage::Settings);
  const auto out = frame();
  EXPECT_NE(find(out, "Genel"), nullptr);
  EXPECT_NE(find(out, "Tanılama"), nullptr);
  click("Günlük");
  EXPECT_EQ(state.page, WorkspacePage::Journal);
  EXPECT_EQ(find(frame(), "Genel"), nullptr);
  // Signed out the account entry reads "Giriş".
  click("Giriş");
  EXPECT_EQ(state.page, WorkspacePage::Account);
  view.signed_in = true;
  view.account_initials = "AY";
  EXPECT_NE(find(frame(), "Hesap"), nullptr);
  EXPECT_TRUE(actions.empty());
}

TEST_F(Workspace, TheChatEntryTakesNoticeOnlyWhenOpenedFromAnotherPage) {
  view.chats = {{{1, 4}, "Ayşe", 2, false}};
  frame();
  EXPECT_EQ(state.chat_selection, (SessionKey{1, 4}));
  click("Sohbet");
  EXPECT_EQ(state.page, WorkspacePage::Chat);
  EXPECT_EQ(state.chat_take_notice, (SessionKey{1, 4}));
  state.chat_take_notice.reset();
  click("Sohbet");
  EXPECT_EQ(state.chat_take_notice, std::nullopt);
}

TEST_F(Workspace, SelectionsAndTheTransferFallbackApplyInTheSameFrame) {
  view.transfers = {{{1, 2}, "a", 1, false}, {{1, 5}, "b", 0, false}};
  state.transfer_selection = SessionKey{1, 5};
  state.page = WorkspacePage::Transfer;
  frame();
  EXPECT_EQ(state.transfer_selection, (SessionKey{1, 5}));
  // The selected session ends: the first remaining one is selected.
  view.transfers = {{{1, 2}, "a", 1, false}};
  frame();
  EXPECT_EQ(state.transfer_selection, (SessionKey{1, 2}));
  EXPECT_EQ(state.page, WorkspacePage::Transfer);
  // Every remaining session has file transfer off: back to connect.
  view.transfers[0].flag = true;
  frame();
  EXPECT_EQ(state.page, WorkspacePage::Connect);
  // With no session at all the transfer page stays.
  view.transfers.clear();
  state.page = WorkspacePage::Transfer;
  frame();
  EXPECT_EQ(state.page, WorkspacePage::Transfer);
}

TEST_F(Workspace, TheOwnCodeIsCopiedAndAShortCodeIsNotShown) {
  view.guest_code = "123456789";
  click("Kodu kopyala");
  bool copied = false;
  for (const auto& c : release_out.platform_output.commands) {
    if (const auto* t = std::get_if<ui::command::CopyText>(&c)) {
      copied = t->text == "123456789";
    }
  }
  EXPECT_TRUE(copied);
  EXPECT_NE(find(frame(), "Kopyalandı"), nullptr);
  view.guest_code = "12345678";
  const auto out = frame();
  EXPECT_EQ(find(out, "Kodu kopyala"), nullptr);
  EXPECT_NE(find(out, "Bağlantı kodu sunucudan alınıyor…"), nullptr);
  view.server_configured = false;
  view.guest_code = "123456789";
  EXPECT_NE(find(frame(), "Bağlantı sunucusu yapılandırılmamış."), nullptr);
}

TEST_F(Workspace, ARightClickOnTheCodeAsksForANewOne) {
  view.guest_code = "123456789";
  frame();
  const ui::AccessNode* code = find(frame(), "123 456 789");
  ASSERT_NE(code, nullptr);
  const ui::Pos2 at = code->rect.center();
  frame({Headless::move(at)});
  frame({Headless::press(at, ui::PointerButton::Secondary)});
  frame({Headless::release(at, ui::PointerButton::Secondary)});
  click("Bağlantı kodunu değiştir");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], AppAction(action::RefreshCode{"123456789"}));
  // The menu is closed again.
  EXPECT_EQ(find(frame(), "Bağlantı kodunu değiştir"), nullptr);
}

TEST_F(Workspace, TheFooterStartsACheckOnlyWhenNothingIsBusy) {
  view.version = "1.4.2";
  view.busy = true;
  click("Güncellemeyi Denetle");
  EXPECT_TRUE(actions.empty());
  view.busy = false;
  click("Güncellemeyi Denetle");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<action::CheckForUpdates>(actions[0]));
  EXPECT_NE(find(frame(), "Kontrol ediliyor…"), nullptr);
}

TEST_F(Workspace, ThePermissionsEntryCountsTheMissingOnes) {
  view.permissions = {{0, 0}, {1, 1}, {2, 0}};
  const NavRailModel m =
      build_nav_rail_model(state.page, false, std::nullopt,
                           missing_permission_count(view.permissions), view.chats, view.transfers);
  EXPECT_EQ(m.further[2].badge, 2u);
  EXPECT_NE(find(frame(), "İzinler"), nullptr);
}

// The rail's entries are 64 points wide: a longer word ("Berechtigungen",
// "Paramètres") is drawn smaller or cut, never over its neighbours or past
// the rail, and the entry's accessible name keeps it whole.
TEST(Rail, ItsLabelsFitTheirEntriesInEveryLanguage) {
  using i18n::Language;
  const Language before = i18n::set_ui_language(Language::Turkish);
  for (const Language lang :
       {Language::Turkish, Language::English, Language::German, Language::French, Language::Spanish,
        Language::Russian, Language::Azerbaijani}) {
    for (const bool signed_in : {false, true}) {
      i18n::set_ui_language(lang);
      test::FrameHarness h;
      h.strict_layout(true);
      h.workspace_view().signed_in = signed_in;
      if (signed_in) {
        h.workspace_view().account_initials = "AY";
      }
      SCOPED_TRACE(testing::Message()
                   << "language " << int(lang) << (signed_in ? " signed in" : ""));
      const auto page = h.as_page([](ui::Ui&) {});
      h.frame(page);
      const auto out = h.frame(page);
      EXPECT_TRUE(h.layout_reports_seen().empty());
      const auto settings = i18n::tr("Ayarlar");
      EXPECT_TRUE(std::any_of(out.platform_output.accessibility.begin(),
                              out.platform_output.accessibility.end(),
                              [&](const ui::AccessNode& n) { return n.info.label == settings; }))
          << settings;
    }
  }
  i18n::set_ui_language(before);
}

}  // namespace
}  // namespace ostrel::client_ui
