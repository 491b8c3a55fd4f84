// The shared bodies in headless frames: the rail's entries and their rules,
// the settings tab, the closable notice and the labelled field.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../toolkit/tests/headless.hpp"
#include "ostrel/client_ui/bodies/nav_rail.hpp"
#include "ostrel/client_ui/bodies/notice_frame.hpp"
#include "ostrel/client_ui/bodies/pane_header.hpp"
#include "ostrel/client_ui/bodies/settings_tab.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"

namespace ostrel::client_ui {
namespace {

using ui::test::Headless;

// The expected entry holds its text, its count, whether it is enabled and whether it is selected,
// in that order. With no chat sessions the entry is disabled, unless the chat pane is already the
// current one (key 2), where it stays enabled and selected.
TEST(RailPaneEntries, FollowTheListsOfSessions) {
  struct Case {
    std::vector<std::uint64_t> chats;
    std::uint8_t current;
    RailPaneEntry expected;
  };
  // Unread counts are added over the sessions, so 3 and 8 give 11. The sum has to stop at the
  // largest value: ~0 plus 5 would otherwise wrap round to 4 and hide nearly all the unread
  // messages.
  const Case cases[] = {
      {{}, 1, {"Sohbet · etkin oturum yok", 0, false, false}},
      {{}, 2, {"Sohbet · etkin oturum yok", 0, true, true}},
      {{0}, 1, {"Oturum sohbeti", 0, true, false}},
      {{3, 8}, 1, {"Oturum sohbeti", 11, true, false}},
      {{~0ull, 5}, 2, {"Oturum sohbeti", ~0ull, true, true}},
  };
  for (const Case& c : cases) {
    NavRailModel m;
    m.chat_unread = c.chats;
    m.current = c.current;
    EXPECT_EQ(chat_rail_entry(m), c.expected) << c.chats.size() << " " << int(c.current);
  }
  // Three and eight unread messages show as "9+".
  EXPECT_EQ(small_count_text(11), "9+");
  // Nine is the largest count shown as a plain digit.
  EXPECT_EQ(small_count_text(9), "9");

  struct FileCase {
    std::vector<RailTransferSession> transfers;
    std::uint8_t current;
    RailPaneEntry expected;
  };
  // The flag of each session tells that its file permission is off. The entry is blocked only when
  // that holds for all sessions, so one session without the flag enables it, and the counts still
  // add up (2 + 4 = 6). Being the current pane (key 3) keeps the entry enabled when there is no
  // session, but not when the permission is off.
  const FileCase files[] = {
      {{}, 1, {"Dosya aktarımı · etkin oturum yok", 0, false, false}},
      {{}, 3, {"Dosya aktarımı · etkin oturum yok", 0, true, true}},
      {{{0, true}}, 3, {"Dosya aktarımı · dosya izni kapalı", 0, false, true}},
      {{{2, true}, {1, true}}, 1, {"Dosya aktarımı · dosya izni kapalı", 3, false, false}},
      {{{2, true}, {4, false}}, 1, {"Dosya aktarımı", 6, true, false}},
  };
  for (const FileCase& c : files) {
    NavRailModel m;
    m.transfers = c.transfers;
    m.current = c.current;
    EXPECT_EQ(file_rail_entry(m), c.expected) << c.transfers.size() << " " << int(c.current);
  }
}

TEST(NoticeText, KeepsAColumnOfAtLeastForty) {
  // A value of 8 takes 32 points off the width, so 500 leaves 468. The same subtraction would
  // leave 28 of 60 and a negative width of 0, so both are raised to 40.
  EXPECT_FLOAT_EQ(notice_text_width(500.0f, 8.0f), 468.0f);
  EXPECT_FLOAT_EQ(notice_text_width(60.0f, 8.0f), 40.0f);
  EXPECT_FLOAT_EQ(notice_text_width(0.0f, 8.0f), 40.0f);
}

// Each test gets its own headless 800 x 600 screen, and the position checks below rest on that
// size. The fonts go in before the first frame, since measured text widths depend on them.
class Bodies : public ::testing::Test {
 protected:
  Bodies() : h({800, 600}) { install_fonts(h.ctx()); }
  ui::FullOutput frame(const std::function<void(ui::Ui&)>& body, std::vector<ui::Event> ev = {}) {
    return h.panel_frame(body, std::move(ev));
  }
  // Move, press and release each get a frame of their own, followed by one without input. The body
  // therefore runs four times per click, which is why the tests add up the answers instead of
  // looking at the last one.
  void click(const std::function<void(ui::Ui&)>& body, ui::Pos2 at) {
    frame(body, {Headless::move(at)});
    frame(body, {Headless::press(at)});
    frame(body, {Headless::release(at)});
    frame(body);
  }
  // Finds the first accessibility node with exactly this label, or null. The pointer leads into
  // `out`, so it is good only as long as that output lives and is not assigned again; callers copy
  // the rectangle before they click.
  static const ui::AccessNode* node(const ui::FullOutput& out, std::string_view label) {
    for (const auto& n : out.platform_output.accessibility) {
      if (n.info.label == label) {
        return &n;
      }
    }
    return nullptr;
  }
  Headless h;
};

TEST_F(Bodies, ARailEntryReportsClicksOnlyWhileEnabled) {
  bool enabled = true;
  int clicks = 0;
  ui::Rect rect;
  // Captures by reference, so changing `enabled` between clicks changes what the next frames draw.
  auto body = [&](ui::Ui& ui) {
    const ui::Response r =
        draw_nav_rail(ui, icons::connect, std::nullopt, "Bağlan", "Uzak bilgisayara bağlan", 12,
                      true, enabled, true, current_palette().accent);
    rect = r.rect;
    clicks += r.clicked() ? 1 : 0;
  };
  const auto out = frame(body);
  EXPECT_EQ(rect.size(), ui::Vec2(64.0f, 50.0f));
  const ui::AccessNode* n = node(out, "Bağlan");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->info.selected, true);
  EXPECT_TRUE(n->info.enabled);
  // The selected entry still reports a click.
  click(body, rect.center());
  EXPECT_EQ(clicks, 1);
  // The same click at the same place must now leave the count at 1.
  enabled = false;
  click(body, rect.center());
  EXPECT_EQ(clicks, 1);
  // Without a label the entry is 48 x 48.
  frame([&](ui::Ui& ui) {
    rect = draw_nav_rail(ui, icons::chat, std::nullopt, "Sohbet", "", 0, false, true, false,
                         current_palette().danger)
               .rect;
  });
  EXPECT_EQ(rect.size(), ui::Vec2(48.0f, 48.0f));
}

TEST_F(Bodies, TheRailBodyAnswersWithTheKeyOfTheEntryClicked) {
  NavRailModel m;
  // The last number of an entry is the key reported on a click, and the one before it is its badge
  // count. No chats or transfers are set, which leaves the file entry disabled.
  m.first = {icons::connect, "Bağlan", "Uzak bilgisayara bağlan", 0, 1};
  m.further = {{icons::journal, "Günlük", "Bağlantı günlüğü", 0, 5},
               {icons::shield, "İzinler", "İşletim sistemi izinleri", 2, 4}};
  m.bottom = {icons::login, "Giriş", "Giriş yap", 0, 7};
  m.current = 1;
  std::uint8_t result = 0;
  std::vector<std::uint8_t> seen;
  auto body = [&](ui::Ui& ui) {
    const std::uint8_t r = nav_rail_body(ui, m);
    // Most frames of a click answer with the no-click value, so only real keys are collected.
    if (r != kNoRailClick) {
      seen.push_back(r);
    }
    result = r;
  };
  const auto out = frame(body);
  EXPECT_EQ(result, kNoRailClick);
  const ui::AccessNode* journal = node(out, "Günlük");
  const ui::AccessNode* account = node(out, "Giriş");
  const ui::AccessNode* files = node(out, "Dosya");
  ASSERT_TRUE(journal && account && files);
  // The bottom entry sits at the bottom edge; the file entry has no session
  // and is not enabled.
  EXPECT_GT(account->rect.min.y, 500.0f);
  EXPECT_FALSE(files->info.enabled);
  const ui::Rect journal_rect = journal->rect;
  const ui::Rect account_rect = account->rect;
  const ui::Rect files_rect = files->rect;
  click(body, journal_rect.center());
  click(body, account_rect.center());
  click(body, files_rect.center());
  // The third click, on the disabled file entry, adds no key.
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{5, 7}));
}

TEST_F(Bodies, ASettingsTabWithAWarningIsWiderAndItsDotDoesNotSwitch) {
  SettingsTabEntry plain{1, "Erişim", 0, std::nullopt};
  SettingsTabEntry warned{1, "Erişim", 0,
                          "Gelen istekler kapalı: şu anda kimse bu bilgisayara bağlanamaz."};
  float plain_w = 0.0f, warned_w = 0.0f;
  frame([&](ui::Ui& ui) {
    plain_w = settings_tab_width(ui, plain);
    warned_w = settings_tab_width(ui, warned);
  });
  // The warning adds the 5-point gap and the 8-point dot, 13 in all.
  EXPECT_FLOAT_EQ(warned_w - plain_w, 13.0f);
  int clicks = 0;
  auto body = [&](ui::Ui& ui) { clicks += settings_tab(ui, warned) ? 1 : 0; };
  const auto out = frame(body);
  const ui::AccessNode* label = node(out, "Erişim");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->info.selected, false);
  const ui::Rect label_rect = label->rect;
  // The dot is 5 points right of the label, 8 x 8.
  const ui::Pos2 dot{label_rect.max.x + 5.0f + 4.0f, label_rect.center().y};
  click(body, dot);
  EXPECT_EQ(clicks, 0);
  click(body, label_rect.center());
  EXPECT_EQ(clicks, 1);
}

TEST_F(Bodies, TheClosableNoticeReportsItsCloseButton) {
  int closed = 0;
  auto body = [&](ui::Ui& ui) {
    closed += closable_notice_frame(ui, icons::alert, current_palette().warning,
                                    "Cihaz güveni doğrulandı.")
                  ? 1
                  : 0;
  };
  const auto out = frame(body);
  const ui::AccessNode* close = node(out, "Kapat");
  ASSERT_NE(close, nullptr);
  const ui::Rect r = close->rect;
  // The panel is 800 points wide, so this places the button at the right edge.
  EXPECT_GT(r.min.x, 700.0f);
  click(body, r.center());
  EXPECT_EQ(closed, 1);
}

TEST_F(Bodies, TheLabelledFieldIsThirtyTwoHighUnderItsCaption) {
  std::string text = "ada";
  ui::Response field;
  frame([&](ui::Ui& ui) {
    field = labeled_text_field(ui, "E-posta", ui::TextEdit::singleline(text));
  });
  // The caption comes first; the text edit sits in the 32-point frame.
  EXPECT_GT(field.rect.min.y, 15.0f);
  // A height below 32 shows that the response is that of the text edit and not of the frame around
  // it.
  EXPECT_LE(field.rect.height(), 30.0f);
  EXPECT_GE(field.rect.width(), 700.0f);
}

TEST_F(Bodies, ThePaneHeaderShowsItsButtonsOnlyForASessionAndQueuesOnePopOut) {
  PaneHeaderView v{SessionWindowKind::Transfer, "Ayşe ile dosya gönderin ve alın.", std::nullopt,
                   false, false};
  int incoming = 0;
  auto body = [&](ui::Ui& ui) { incoming += pane_header(ui, v) ? 1 : 0; };
  // After each change of `v` two frames are drawn and only the second is examined.
  frame(body);
  auto out = frame(body);
  EXPECT_NE(node(out, "Dosya Aktarımı"), nullptr);
  EXPECT_EQ(node(out, "Ayrı pencerede aç"), nullptr);
  EXPECT_EQ(node(out, "Gelen Dosyalar"), nullptr);
  v.session = SessionKey{1, 7};
  frame(body);
  out = frame(body);
  const ui::AccessNode* pop = node(out, "Ayrı pencerede aç");
  const ui::AccessNode* files = node(out, "Gelen Dosyalar");
  ASSERT_TRUE(pop && files);
  const ui::Rect pop_rect = pop->rect;
  const ui::Rect files_rect = files->rect;
  click(body, pop_rect.center());
  // The pop-out click does not come back through the return value of `pane_header`, which reports
  // only the incoming files button. It is queued in the context and has to be taken from there.
  const auto requests = take_session_window_requests(h.ctx());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (SessionWindowRequest{SessionWindowAction::PopOut,
                                               SessionWindowKind::Transfer, SessionKey{1, 7}}));
  click(body, files_rect.center());
  EXPECT_EQ(incoming, 1);
  // A chat already in its own window has no pop-out button; a compact pane
  // draws icon-only buttons under the same names.
  v = {SessionWindowKind::Chat, "", SessionKey{0, 0}, true, false};
  frame(body);
  EXPECT_EQ(node(frame(body), "Ayrı pencerede aç"), nullptr);
  v.popped_out = false;
  v.compact = true;
  frame(body);
  out = frame(body);
  ASSERT_NE(node(out, "Ayrı pencerede aç"), nullptr);
  EXPECT_FLOAT_EQ(node(out, "Ayrı pencerede aç")->rect.width(), 32.0f);
}

}  // namespace
}  // namespace ostrel::client_ui
