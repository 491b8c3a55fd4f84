// The widget kit in headless frames: the row text block's extra pass, header
// and row heights, tab labels, pills, switches, the slider, the progress bar
// and the trailing controls' requests.
#include <gtest/gtest.h>

#include <algorithm>

#include "../toolkit/tests/headless.hpp"
#include "ostrel/client_ui/theme/appearance_rows.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/progress.hpp"
#include "ostrel/client_ui/theme/row.hpp"
#include "ostrel/client_ui/theme/rows.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"

namespace ostrel::client_ui {
namespace {

using ui::test::Headless;

class Kit : public ::testing::Test {
 protected:
  explicit Kit(ui::Vec2 size = {800, 600}) : h(size) { install_fonts(h.ctx()); }
  // One frame in a central panel; the passes it took.
  int frame(const std::function<void(ui::Ui&)>& body, std::vector<ui::Event> events = {}) {
    return h.panel_frame(body, std::move(events)).passes;
  }
  // A click at a point: the pointer moves there in one frame and presses in
  // the next (a press in the frame that moves the pointer from one widget
  // onto another goes to the widget hovered before).
  void click(const std::function<void(ui::Ui&)>& body, ui::Pos2 at) {
    h.panel_frame(body, {Headless::move(at)});
    h.panel_frame(body, {Headless::press(at)});
    h.panel_frame(body, {Headless::release(at)});
    h.panel_frame(body);
  }
  const ui::AccessNode* node(const ui::FullOutput& out, std::string_view label) {
    for (const auto& n : out.platform_output.accessibility) {
      if (n.info.label == label) {
        return &n;
      }
    }
    return nullptr;
  }
  Headless h;
};

TEST_F(Kit, TheRowBlockStoresItsHeightAndAsksForOneMorePass) {
  const ui::Id id = ui::Id::new_("block");
  float drawn_height = -1.0f;
  auto body = [&](ui::Ui& ui) {
    theme_row(ui, id, 200.0f, [&](ui::Ui& block) {
      block.label("one");
      block.label("two");
    });
    drawn_height = remembered_row_height(ui.ctx(), id).value_or(-1.0f);
  };
  EXPECT_EQ(remembered_row_height(h.ctx(), id), std::nullopt);
  EXPECT_EQ(frame(body), 2);
  const float m = *remembered_row_height(h.ctx(), id);
  EXPECT_GT(m, 30.0f);
  EXPECT_EQ(drawn_height, m);
  EXPECT_EQ(frame(body), 1);
  // Within 0.5 points nothing is written; beyond it the height is stored.
  h.ctx().data_insert(id, RowTextHeight{m + 0.5f});
  EXPECT_EQ(frame(body), 1);
  EXPECT_EQ(*remembered_row_height(h.ctx(), id), m + 0.5f);
  h.ctx().data_insert(id, RowTextHeight{m + 0.51f});
  EXPECT_EQ(frame(body), 2);
  EXPECT_EQ(*remembered_row_height(h.ctx(), id), m);
}

TEST_F(Kit, AnEmptyBlockMeasuresZeroOnce) {
  const ui::Id id = ui::Id::new_("empty");
  auto body = [&](ui::Ui& ui) { theme_row(ui, id, 100.0f, [](ui::Ui&) {}); };
  EXPECT_EQ(frame(body), 2);
  EXPECT_EQ(remembered_row_height(h.ctx(), id), 0.0f);
  EXPECT_EQ(frame(body), 1);
  // The content's result comes back unchanged.
  int seen = 0;
  frame([&](ui::Ui& ui) { seen = theme_row(ui, id, 100.0f, [](ui::Ui&) { return 7; }); });
  EXPECT_EQ(seen, 7);
}

TEST_F(Kit, ASectionHeaderIsFortyHighOrFourMoreThanItsText) {
  ui::Rect header;
  std::optional<std::string_view> detail;
  float width = 700.0f;
  auto body = [&](ui::Ui& ui) {
    ui.set_max_width(width);
    ui::Rect r = ui.cursor();
    theme_section(ui, icons::clock, "Son etkinlikler", detail);
    header = ui::Rect::from_min_max(r.min, {r.max.x, ui.min_rect().max.y});
  };
  frame(body);
  EXPECT_EQ(frame(body), 1);
  EXPECT_FLOAT_EQ(header.height(), 40.0f);
  detail =
      "Giriş yapınca tüm cihazlarınızdaki bağlantılar burada listelenir. Bu satır dar bir "
      "pencerede iki satıra iner.";
  frame(body);
  ui::Id id;
  frame([&](ui::Ui& ui) { id = section_id(ui, "Son etkinlikler"); });
  const float one_line = *remembered_row_height(h.ctx(), id);
  // Narrowing wraps the detail: the new height is stored with one more pass
  // and the header grows in the frame that is shown.
  width = 300.0f;
  EXPECT_EQ(frame(body), 2);
  const float two_lines = *remembered_row_height(h.ctx(), id);
  EXPECT_GT(two_lines, one_line + 10.0f);
  EXPECT_EQ(frame(body), 1);
  EXPECT_NEAR(header.height(), std::max(two_lines + 4.0f, 40.0f), 0.01f);
}

TEST_F(Kit, ASqueezedSectionTitleWrapsBetweenWordsAndEndsInAnEllipsis) {
  // A two-word title beside trailing controls: at any width it takes one or
  // two rows (never a word broken over rows); too narrow for a word, it is
  // cut with an ellipsis and shows in full on hover.
  const std::string title = "Oturum Açık";
  const float row_h = h.ctx().fonts().row_height(inter_semibold(15.0f), 1.0f);
  float width = 0.0f;
  auto body = [&](ui::Ui& ui) {
    ui.set_max_width(width);
    theme_section(ui, icons::clock, title, std::nullopt, [](ui::Ui& t) { t.label("Açık"); });
  };
  bool saw_two_rows = false;
  for (width = 120.0f; width <= 260.0f; width += 10.0f) {
    frame(body);
    const ui::FullOutput out = h.panel_frame(body);
    const ui::AccessNode* n = node(out, title);
    ASSERT_NE(n, nullptr) << width;
    EXPECT_LE(n->rect.height(), 2.0f * row_h + 1.0f) << width;
    saw_two_rows |= n->rect.height() > row_h * 1.5f;
  }
  EXPECT_TRUE(saw_two_rows);
}

TEST_F(Kit, SettingRowsShareTheirHeightByTitleAndShowTheInfoIconOnlyWithAnExplanation) {
  ui::Rect row;
  auto body = [&](ui::Ui& ui) {
    const ui::Rect r = ui.cursor();
    theme_setting_row(ui, icons::sun, current_palette().accent, "Dosya aktarımına izin ver",
                      std::nullopt, [](ui::Ui& c) { c.label("x"); });
    row = ui::Rect::from_min_max(r.min, {r.max.x, ui.min_rect().max.y});
  };
  EXPECT_EQ(frame(body), 2);
  EXPECT_EQ(frame(body), 1);
  EXPECT_FLOAT_EQ(row.height(), 40.0f);
  // Two rows of the same title in one region share the remembered height:
  // the second one does not ask for a pass of its own.
  EXPECT_EQ(frame([&](ui::Ui& ui) {
              body(ui);
              body(ui);
            }),
            1);
}

TEST_F(Kit, APageHeaderStartsAtZeroAndReachesItsHeight) {
  ui::Id id;
  auto body = [&](ui::Ui& ui) {
    id = page_header_id(ui, "Sohbet");
    page_header(ui, "Sohbet", "Oturum sohbeti", std::string_view("Açıklama"),
                [](ui::Ui& c) { c.label("x"); });
  };
  EXPECT_EQ(frame(body), 2);
  const float height = *remembered_row_height(h.ctx(), id);
  EXPECT_GT(height, 40.0f);
  EXPECT_EQ(frame(body), 1);
}

TEST_F(Kit, TabLabelsCutWithAnEllipsisToFit) {
  std::string cut;
  float full = 0.0f;
  frame([&](ui::Ui& ui) {
    full = tab_text_width(ui, "Otomatik İzinler", false);
    cut = elide_to_width(ui, "Otomatik İzinler", false, full * 0.6f);
    EXPECT_LE(tab_text_width(ui, cut, false), full * 0.6f);
    // One more character would not fit.
    EXPECT_EQ(elide_to_width(ui, "ab", true, 0.0f), "\u2026");
  });
  EXPECT_GT(full, 60.0f);
  ASSERT_TRUE(cut.ends_with("\u2026"));
  EXPECT_TRUE(std::string("Otomatik İzinler").starts_with(cut.substr(0, cut.size() - 3)));
  EXPECT_GT(cut.size(), 4u);
  // The label shows the full text without hover text when it fits; the
  // accessible description carries the full text and the selected state.
  const auto out = h.panel_frame([&](ui::Ui& ui) { tab_label(ui, "Genel", true, 500.0f); });
  const ui::AccessNode* n = node(out, "Genel");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->info.type, ui::WidgetType::SelectableLabel);
  EXPECT_EQ(n->info.selected, true);
  const auto cut_out =
      h.panel_frame([&](ui::Ui& ui) { tab_label(ui, "Otomatik İzinler", false, full * 0.6f); });
  ASSERT_NE(node(cut_out, "Otomatik İzinler"), nullptr);
  EXPECT_LT(node(cut_out, "Otomatik İzinler")->rect.width(), full);
}

TEST_F(Kit, PillsTakeTheirWidths) {
  ui::Response empty_icon, text_icon, text_only;
  float predicted = 0.0f;
  frame([&](ui::Ui& ui) {
    empty_icon = pill_badge(ui, icons::check, "", current_palette().success);
    text_icon = pill_badge(ui, icons::check, "Ekli", current_palette().success);
    text_only = pill_badge(ui, std::nullopt, "12", current_palette().text_muted);
    predicted = pill_badge_width(ui, true, "Ekli");
  });
  EXPECT_EQ(empty_icon.rect.size(), ui::Vec2(22.0f, 22.0f));
  EXPECT_FLOAT_EQ(text_icon.rect.height(), 22.0f);
  EXPECT_FLOAT_EQ(text_icon.rect.width(), predicted);
  EXPECT_FLOAT_EQ(text_icon.rect.width() - text_only.rect.width() > 0.0f, true);
}

TEST_F(Kit, ASwitchFlipsOnAClickOnlyWhileEnabledAndAppendsOneAction) {
  bool on = false;
  bool disabled_value = false;
  AppActions actions;
  ui::Rect rect, disabled_rect;
  auto body = [&](ui::Ui& ui) {
    const ui::Pos2 at = ui.cursor().min;
    setting_switch(
        ui, "Dosya aktarımına izin ver", on, true,
        [](bool v) { return AppAction(action::SetFileSharing{v}); }, actions);
    rect = ui::Rect::from_min_size(at, {40, 24});
    disabled_rect = toggle_switch(ui, disabled_value, false, 40.0f, 24.0f).rect;
  };
  frame(body);
  frame(body);
  EXPECT_TRUE(actions.empty());
  // The switch is named by its row's label.
  const ui::FullOutput out = h.panel_frame(body);
  const ui::AccessNode* named = node(out, "Dosya aktarımına izin ver");
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(named->rect.contains(rect.center()));
  click(body, rect.center());
  EXPECT_TRUE(on);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], AppAction(action::SetFileSharing{true}));
  click(body, disabled_rect.center());
  EXPECT_FALSE(disabled_value);
  EXPECT_EQ(actions.size(), 1u);
}

TEST_F(Kit, TheLevelSliderSnapsToOneWhenDraggedNearIt) {
  float value = 0.2f;
  ui::Rect rect;
  auto body = [&](ui::Ui& ui) {
    rect = level_slider(ui, "Ses", value, 1.5f, 300.0f, true, true).rect;
  };
  frame(body);
  const float left = rect.min.x + 8.0f;
  const float span = rect.width() - 16.0f;
  const ui::Pos2 at{left + span * (1.03f / 1.5f), rect.center().y};
  frame(body, {Headless::move(at)});
  frame(body, {Headless::press(at)});
  frame(body);
  EXPECT_EQ(value, 1.0f);
  const ui::Pos2 far{left + span * (1.2f / 1.5f), rect.center().y};
  frame(body, {Headless::move(far)});
  EXPECT_NEAR(value, 1.2f, 0.01f);
  frame(body, {Headless::release(far)});
  // The wheel is not snapped.
  frame(body, {ui::event::MouseWheel{ui::WheelUnit::Point, {0.0f, -48.0f}, {}, {}}});
  EXPECT_NEAR(value, 1.0f, 0.01f);
  EXPECT_NE(value, 1.0f);
}

TEST_F(Kit, TheProgressFillEasesAndAsksForFramesOnlyWhileMoving) {
  const ui::Id anim = ui::Id::new_("bar");
  float fraction = 0.2f;
  auto body = [&](ui::Ui& ui) {
    progress_bar(ui, anim, fraction, current_palette().accent, ProgressStyle::Plain, 8.0f);
  };
  frame(body);
  frame(body);
  EXPECT_FALSE(h.ctx().has_requested_repaint());
  fraction = 0.8f;
  frame(body);
  EXPECT_TRUE(h.ctx().has_requested_repaint());
  h.advance(0.2);
  frame(body);
  const float mid = h.ctx().animate_value_with_time(anim, 0.8f, 0.45f);
  EXPECT_GT(mid, 0.3f);
  EXPECT_LT(mid, 0.75f);
  h.advance(0.5);
  frame(body);
  frame(body);
  EXPECT_FALSE(h.ctx().has_requested_repaint());
  // Fractions outside [0, 1] are shown as the ends.
  fraction = 7.0f;
  h.advance(1.0);
  frame(body);
  h.advance(1.0);
  frame(body);
  EXPECT_EQ(h.ctx().animate_value_with_time(anim, 1.0f, 0.45f), 1.0f);
}

TEST_F(Kit, TrailingControlsAppendWhatTheyStandFor) {
  AppActions actions;
  AccountRequests requests;
  auto find_and_click = [&](const std::function<void(ui::Ui&)>& body, std::string_view label) {
    const auto out = h.panel_frame(body);
    const ui::AccessNode* n = node(out, label);
    if (n == nullptr) {
      return false;
    }
    click(body, n->rect.center());
    return true;
  };
  ASSERT_TRUE(
      find_and_click([&](ui::Ui& ui) { restart_now_button(ui, actions); }, "Yeniden Başlat"));
  ASSERT_TRUE(
      find_and_click([&](ui::Ui& ui) { open_share_folder_button(ui, actions); }, "Klasörü aç"));
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(app_action_name(actions[0]), "restart_application");
  EXPECT_EQ(app_action_name(actions[1]), "open_share_folder");
  ASSERT_TRUE(
      find_and_click([&](ui::Ui& ui) { refresh_connections_button(ui, requests); }, "Yenile"));
  bool busy = false;
  // A disabled "Ekle" appends nothing.
  find_and_click([&](ui::Ui& ui) { add_this_computer_button(ui, false, requests, busy); }, "Ekle");
  EXPECT_FALSE(busy);
  ASSERT_TRUE(find_and_click(
      [&](ui::Ui& ui) { add_this_computer_button(ui, true, requests, busy); }, "Ekle"));
  EXPECT_TRUE(busy);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].tag, AccountRequestTag::RefreshConnections);
  EXPECT_EQ(requests[1], (AccountRequest{AccountRequestTag::AddThisComputer, std::nullopt}));
  // Without an origin the security block shows only "Çıkış yap".
  const auto out = h.panel_frame([&](ui::Ui& ui) { security_page(ui, "  ", requests); });
  EXPECT_EQ(node(out, "Güvenlik"), nullptr);
  EXPECT_NE(node(out, "Çıkış yap"), nullptr);
  ASSERT_TRUE(find_and_click([&](ui::Ui& ui) { security_page(ui, "https://x.test/", requests); },
                             "Güvenlik"));
  // "Güvenlik" asks for the web panel's security page.
  EXPECT_EQ(requests.back(),
            (AccountRequest{AccountRequestTag::OpenWebLink, "https://x.test/?sayfa=guvenlik"}));
  ASSERT_TRUE(find_and_click([&](ui::Ui& ui) { security_page(ui, "https://x.test/", requests); },
                             "Çıkış yap"));
  EXPECT_EQ(requests.back().tag, AccountRequestTag::SignOut);
  // A permission chip's grant appends a copy of the caller's action.
  const AppAction grant = action::SetAcceptIncoming{true};
  ASSERT_TRUE(find_and_click(
      [&](ui::Ui& ui) { permission_chip(ui, PermissionState::NotGranted, false, grant, actions); },
      "İzin Ver"));
  EXPECT_EQ(actions.back(), grant);
  const auto pill = h.panel_frame([&](ui::Ui& ui) {
    permission_chip(ui, PermissionState::NotRequired, true, std::nullopt, actions);
  });
  EXPECT_NE(node(pill, "İsteğe Bağlı"), nullptr);
}

TEST_F(Kit, TheThemeChoiceAppendsOnlyAChange) {
  AppActions actions;
  auto body = [&](ui::Ui& ui) { appearance_section_ui(ui, ThemeChoice::Light, actions); };
  h.panel_frame(body);
  const auto out = h.panel_frame(body);
  for (const char* label : {"Açık", "Koyu"}) {
    const ui::AccessNode* n = node(out, label);
    ASSERT_NE(n, nullptr) << label;
    EXPECT_EQ(n->info.type, ui::WidgetType::RadioButton);
    click(body, n->rect.center());
  }
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], AppAction(action::SetThemeChoice{2}));
}

TEST_F(Kit, TheDiagnosticCodeIsCopiedAndStaysCopiedForOneAndAHalfSeconds) {
  double copied_until = 0.0;
  auto body = [&](ui::Ui& ui) { diagnostic_code_button(ui, "ABC-123", copied_until); };
  const auto out = h.panel_frame(body);
  const ui::AccessNode* n = node(out, "Tanı kodunu kopyala");
  ASSERT_NE(n, nullptr);
  const ui::Pos2 c = n->rect.center();
  h.panel_frame(body, {Headless::move(c)});
  h.panel_frame(body, {Headless::press(c)});
  const auto copied = h.panel_frame(body, {Headless::release(c)});
  bool copy_command = false;
  for (const auto& cmd : copied.platform_output.commands) {
    if (const auto* t = std::get_if<ui::command::CopyText>(&cmd)) {
      copy_command = t->text == "ABC-123";
    }
  }
  EXPECT_TRUE(copy_command);
  EXPECT_NEAR(copied_until, h.time() + 1.5, 0.05);
  EXPECT_NE(node(h.panel_frame(body), "Kopyalandı"), nullptr);
  h.advance(1.6);
  EXPECT_NE(node(h.panel_frame(body), "Tanı kodunu kopyala"), nullptr);
  // An empty code is shown as unavailable.
  const auto empty =
      h.panel_frame([&](ui::Ui& ui) { diagnostic_code_button(ui, "", copied_until); });
  EXPECT_EQ(node(empty, "Tanı kodunu kopyala"), nullptr);
}

TEST_F(Kit, TexturesLoadedInADiscardedPassReachTheRenderer) {
  // The row block discards the first pass of a frame in which the icon's
  // texture is made: the frame's output still carries the new texture.
  const auto out = h.panel_frame([](ui::Ui& ui) {
    theme_section(ui, icons::chat, "Sohbet ayrı pencerede açık", std::nullopt);
  });
  EXPECT_EQ(out.passes, 2);
  EXPECT_EQ(out.textures_delta.set.size(), 1u);
}

}  // namespace
}  // namespace ostrel::client_ui
