#include "ostrel/client_ui/pages/supporter/connect_page.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/pages/supporter/code_entry.hpp"
#include "ostrel/client_ui/pages/supporter/code_field.hpp"
#include "ostrel/client_ui/pages/supporter/device_list.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "shell/notice_banner.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::tr;

ui::Id code_field_id() {
  return ui::Id::new_(std::string_view("ostrel-connect-code"));
}

void page_header(ui::Ui& ui) {
  ui.vertical([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 4.0f;
    col.add(ui::Label(caps_caption_text(tr("Uzak destek · bağlan"))));
    col.add(ui::Label(page_title_text(tr("Uzak bilgisayara bağlan"))));
    col.add(ui::Label(
        muted_label_text(tr("Bağlantı koduyla ya da kayıtlı cihazlarınızdan birine bağlanın."))));
  });
  const float gap = std::max(20.0f - ui.spacing().item_spacing.y, 0.0f);
  ui.add_space(std::round(gap * 32.0f) / 32.0f);
}

}  // namespace

void draw_connect_by_code(ui::Ui& ui, std::string& code_text, const ViewerView& viewer,
                          ViewerCommands& commands) {
  ui.set_width(ui.available_width());
  theme_section(ui, icons::link, tr("Bağlantı koduyla"),
                tr("Karşı bilgisayarın ostrel penceresindeki 9 haneli kod"));
  ui.add_space(10.0f);
  const ConnectGate gate{viewer.account_busy, viewer.sessions.size()};
  const bool enabled = connect_allowed(code_text, gate);
  ConnectClicks clicks;
  // The buttons at the right end ("Dosya aktar" at the edge, "Bağlan" next
  // to the field); the field takes what they leave. Where that is too
  // narrow for a code (the main window's smallest size) "Yalnızca izle" and
  // "Dosya aktar" go to a row of their own under the field and "Bağlan".
  auto secondary = [&](ui::Ui& rtl) {
    clicks.files = theme_button(rtl, icons::folder, tr("Dosya aktar"), ButtonTone::Neutral, enabled,
                                kMediumButton, 42.0f)
                       .on_hover_text_any(tr("Yalnızca dosya aktarımı: karşı ekran açılmaz"))
                       .clicked();
    clicks.view_only = theme_button(rtl, icons::eye, tr("Yalnızca izle"), ButtonTone::Neutral,
                                    enabled, kMediumButton, 42.0f)
                           .on_hover_text_any(tr(
                               "Yalnızca ekranı ister: klavye, fare, pano ve dosya izni istenmez"))
                           .clicked();
  };
  auto primary_and_field = [&](ui::Ui& rtl) {
    clicks.connect = theme_button(rtl, icons::link, tr("Bağlan"), ButtonTone::Primary, enabled,
                                  kLargeButton, 42.0f)
                         .clicked();
    rtl.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& left) {
      const CodeEntryResult entry =
          id_input_field(left, code_field_id(), code_text, std::nullopt, true);
      clicks.connect = clicks.connect || entry.enter;
    });
  };
  const float gap = ui.spacing().item_spacing.x;
  const float secondary_width = theme_button_width(ui, true, tr("Dosya aktar"), kMediumButton) +
                                theme_button_width(ui, true, tr("Yalnızca izle"), kMediumButton) +
                                2.0f * gap;
  const float primary_width = theme_button_width(ui, true, tr("Bağlan"), kLargeButton) + gap;
  constexpr float kFieldMinWidth = 180.0f;
  const bool one_row = ui.available_width() - secondary_width - primary_width >= kFieldMinWidth;
  ui.horizontal([&](ui::Ui& row) {
    row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
      if (one_row) {
        secondary(rtl);
      }
      primary_and_field(rtl);
    });
  });
  if (!one_row) {
    ui.horizontal([&](ui::Ui& row) {
      row.with_layout(ui::Layout::right_to_left(ui::Align::Center), secondary);
    });
  }
  // The text as it stands after this frame's typing decides.
  if (auto command = connect_command(code_text, clicks, gate)) {
    commands.push_back(std::move(*command));
  }
}

bool connect_page(ui::Ui& ui, const AppView& app, const ViewerView& viewer, HomeState& home,
                  ViewerCommands& commands) {
  page_header(ui);
  if (viewer.page_notice && !viewer.page_notice->empty()) {
    notice_banner_ui(ui, *viewer.page_notice, current_palette().warning, false);
  }
  card_frame().show(
      ui, [&](ui::Ui& card) { draw_connect_by_code(card, home.code_text, viewer, commands); });
  return device_list_ui(ui, app, viewer, home, commands);
}

bool draw_connect_page(ui::Ui& ui, const AppView& app, const ViewerView& viewer,
                       ViewerCommands& commands) {
  const ui::Id id = ui::Id::new_(std::string_view("ostrel-home-state"));
  HomeState home = ui.ctx().data_get<HomeState>(id).value_or(HomeState{});
  const bool sign_in = connect_page(ui, app, viewer, home, commands);
  ui.ctx().data_insert(id, std::move(home));
  return sign_in;
}

}  // namespace ostrel::client_ui::supporter
