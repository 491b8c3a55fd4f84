#include "ostrel/client_ui/pages/host/grants_page.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "host_widgets.hpp"
#include "ostrel/client_ui/pages/host/grant_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/capability.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The supporter moves this computer's mouse now (control granted and not
// paused).
bool supporter_controls(const AppView& app) {
  return app.host_session && contains(app.host_session->granted, 1) &&
         !contains(app.host_session->paused, 1);
}

std::string column_hover(const GrantColumn& c) {
  std::string out;
  for (std::uint8_t code : c.codes) {
    if (!out.empty()) {
      out += "\n";
    }
    out += tr(right_description(code));
  }
  return out;
}

// The person's tile and name; a name longer than the room is cut with an
// ellipsis (whole in its hover text and accessible name).
void person_cell(ui::Ui& ui, const local_stores::Grant& row) {
  const Palette& p = current_palette();
  ui.horizontal([&](ui::Ui& cell) {
    tinted_icon_tile(cell, icons::user, p.accent);
    cell.add_space(4.0f);
    if (row.code_viewer) {
      const std::string name = row.code_viewer->name.empty() ? std::string(tr("Misafir destekçi"))
                                                             : row.code_viewer->name;
      cell.add(ui::Label(ui::RichText(name).with_font(inter_medium(14.0f)).with_color(p.text))
                   .truncate());
    } else {
      cell.add(ui::Label(ui::RichText(row.controller_id).with_font(mono(13.0f)).with_color(p.text))
                   .truncate());
    }
  });
}

// A column's label in its header cell, centred on `centre_x`: on one row
// when it fits the cell, else word by word on as many rows as it needs, so
// that a long label ("Port Yönlendirme") does not run into its neighbour's.
void column_label(ui::Ui& ui, float centre_x, float top, float cell_width, std::string_view text,
                  const ui::FontId& font, ui::Color32 color) {
  const ui::Painter painter = ui.painter();
  std::vector<std::string> rows;
  std::string line;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word(text.substr(at, end - at));
    const std::string wider = line.empty() ? word : line + " " + word;
    if (!line.empty() && painter.layout_no_wrap(wider, font, color)->size().x > cell_width) {
      rows.push_back(line);
      line = word;
    } else {
      line = wider;
    }
    at = end + 1;
  }
  rows.push_back(line);
  float y = top;
  for (const std::string& row : rows) {
    y = painter.text({centre_x, y}, ui::Align2::center_top(), row, font, color).max.y;
  }
}

void switch_cell(ui::Ui& ui, const AppView& app, const local_stores::Grant& row,
                 const GrantColumn& column, AppActions& actions) {
  const GrantSwitch state = grant_switch(row, column, app.grants_unsaved, app.enrolling);
  GrantSessionFacts facts;
  facts.supporter_controls = supporter_controls(app);
  // Connected now: the running session's supporter holds this grant and
  // the session never had the column's rights.
  if (app.host_session && app.host_session->peer_id == row.controller_id) {
    facts.connected_now =
        std::none_of(column.codes.begin(), column.codes.end(),
                     [&](std::uint8_t c) { return contains(app.host_session->granted, c); });
  }
  bool on = state.on;
  ui.push_id(column.label, [&](ui::Ui& scope) {
    const ui::Response r = toggle_switch(scope, on, state.enabled, 30.0f, 18.0f);
    const bool shown = state.on;
    r.widget_info([&] {
      ui::WidgetInfo info;
      info.type = ui::WidgetType::Checkbox;
      info.label = std::string(tr(column.label));
      info.enabled = state.enabled;
      info.selected = shown;
      return info;
    });
    std::string hover;
    for (std::string_view line : grant_switch_hover(state, facts)) {
      if (!hover.empty()) {
        hover += "\n";
      }
      hover += line;
    }
    if (!hover.empty()) {
      r.on_hover_text(hover);
    }
    if (r.changed()) {
      if (auto a = flip_grant_switch(row, column, state)) {
        actions.emplace_back(std::move(*a));
      }
    }
  });
}

void remove_button(ui::Ui& ui, const local_stores::Grant& row, AppActions& actions) {
  ui.push_id("remove", [&](ui::Ui& scope) {
    if (neutral_icon_button(scope, icons::trash, tr("İzni kaldır"), 32.0f).clicked()) {
      actions.emplace_back(action::RemoveGrant{row.controller_id});
    }
  });
}

void table_layout(ui::Ui& ui, const AppView& app, const std::vector<local_stores::Grant>& rows,
                  const std::vector<GrantColumn>& columns, AppActions& actions) {
  const Palette& p = current_palette();
  const float n = static_cast<float>(columns.size());
  const float width = ui.available_width();
  // The header band.
  auto [header, hresp] = ui.allocate_exact_size({width, 58.0f}, ui::Sense::hover());
  (void)hresp;
  ui.painter().text({header.min.x + 12.0f, header.center().y}, ui::Align2::left_center(),
                    std::string(tr("Kullanıcı")), inter_semibold(12.0f), p.text_secondary);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const float x = header.max.x - 48.0f - (n - static_cast<float>(i)) * 78.0f + 39.0f;
    const ui::Rect cell =
        ui::Rect::from_center_size({x, header.center().y}, {78.0f, header.height()});
    paint_icon(ui, group_icon(columns[i].icon),
               ui::Rect::from_center_size({x, header.min.y + 15.0f}, {16.0f, 16.0f}),
               columns[i].warning_tint ? p.warning : p.text_secondary);
    column_label(ui, x, header.min.y + 26.0f, 74.0f, tr(columns[i].label), inter_medium(11.0f),
                 p.text);
    ui.interact(cell, ui::Id::new_("grant-column").with(columns[i].label), ui::Sense::hover())
        .on_hover_text(column_hover(columns[i]));
  }
  bool first = true;
  for (const local_stores::Grant& row : rows) {
    // A plain variable, not a structured binding: the lambdas below take it.
    const ui::Rect band = ui.allocate_exact_size({width, 60.0f}, ui::Sense::hover()).first;
    if (!first) {
      ui.painter().hline(band.min.x, band.max.x, band.min.y, {1.0f, p.border});
    }
    first = false;
    ui.push_id(row.controller_id, [&](ui::Ui& scope) {
      const ui::Rect who = ui::Rect::from_min_max(
          {band.min.x + 12.0f, band.min.y}, {band.max.x - 48.0f - 78.0f * n - 8.0f, band.max.y});
      scope.allocate_ui_at_rect(who, ui::Layout::left_to_right(ui::Align::Center),
                                [&](ui::Ui& c) { person_cell(c, row); });
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const float x = band.max.x - 48.0f - (n - static_cast<float>(i)) * 78.0f + 39.0f;
        scope.allocate_ui_at_rect(ui::Rect::from_center_size({x, band.center().y}, {30.0f, 18.0f}),
                                  ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& c) {
                                    switch_cell(c, app, row, columns[i], actions);
                                  });
      }
      scope.allocate_ui_at_rect(
          ui::Rect::from_center_size({band.max.x - 24.0f, band.center().y}, {32.0f, 32.0f}),
          ui::Layout::left_to_right(ui::Align::Center),
          [&](ui::Ui& c) { remove_button(c, row, actions); });
    });
  }
}

void stacked_layout(ui::Ui& ui, const AppView& app, const std::vector<local_stores::Grant>& rows,
                    const std::vector<GrantColumn>& columns, AppActions& actions) {
  const Palette& p = current_palette();
  bool first = true;
  for (const local_stores::Grant& row : rows) {
    ui.push_id(row.controller_id, [&](ui::Ui& scope) {
      if (!first) {
        const float y = scope.cursor().min.y;
        scope.painter().hline(scope.min_rect().min.x,
                              scope.min_rect().min.x + scope.available_width(), y,
                              {1.0f, p.border});
      }
      // The remove button takes its width at the right end first.
      scope.horizontal([&](ui::Ui& band) {
        band.set_min_height(60.0f);
        band.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
          remove_button(right, row, actions);
          right.with_layout(ui::Layout::left_to_right(ui::Align::Center),
                            [&](ui::Ui& left) { person_cell(left, row); });
        });
      });
      for (const GrantColumn& c : columns) {
        scope.horizontal([&](ui::Ui& line) {
          line.set_min_height(30.0f);
          line.add_space(52.0f);
          icon_image(line, group_icon(c.icon), 15.0f,
                     c.warning_tint ? p.warning : p.text_secondary);
          line.add(ui::Label(ui::RichText(std::string(tr(c.label)))
                                 .with_font(inter(13.0f))
                                 .with_color(p.text)))
              .on_hover_text(column_hover(c));
          line.with_layout(ui::Layout::right_to_left(ui::Align::Center),
                           [&](ui::Ui& right) { switch_cell(right, app, row, c, actions); });
        });
      }
      scope.add_space(10.0f);
    });
    first = false;
  }
}

}  // namespace

std::vector<local_stores::Grant> grants_of(const std::vector<local_stores::GrantRow>& rows) {
  std::vector<local_stores::Grant> out;
  for (const local_stores::GrantRow& r : rows) {
    local_stores::Grant g;
    g.controller_id = r.controller_id;
    g.capabilities = local_stores::capabilities_from_codes(r.capabilities);
    if (r.code_viewer_name) {
      g.code_viewer = local_stores::CodeViewer{*r.code_viewer_name, std::nullopt};
    }
    out.push_back(std::move(g));
  }
  return out;
}

void unattended_users_page(ui::Ui& ui, const AppView& app, AppActions& actions) {
  const Palette& p = current_palette();
  ui.set_min_width(ui.available_width());
  theme_section(ui, icons::user_check, tr("Otomatik izinli kullanıcılar"),
                tr("Bu kişiler onay beklemeden bağlanır. Değişiklikler süren oturuma da "
                   "uygulanır; o oturuma hiç verilmemiş izinler sonraki bağlantıda açılır."));
  if (app.grants_unsaved) {
    ui.add_space(8.0f);
    tinted_frame(ui, p.warning, [&](ui::Ui& f) {
      f.horizontal([&](ui::Ui& row) {
        icon_image(row, icons::alert, 16.0f, p.warning);
        row.add(ui::Label(
            ui::RichText(std::string(tr("İzinler kaydedilemedi. Otomatik erişim kapalı.")))
                .with_color(p.warning)));
      });
    });
    if (theme_button(ui, icons::refresh, tr("İzin kaydını yeniden dene"), ButtonTone::Neutral, true,
                     kMediumButton, 32.0f)
            .clicked()) {
      actions.emplace_back(action::RetryGrantSave{});
    }
  }
  const std::vector<local_stores::Grant> rows = grants_of(app.grant_rows);
  if (rows.empty()) {
    ui.add_space(4.0f);
    ui::Frame::none().with_inner_margin({50.0f, 0.0f, 0.0f, 0.0f}).show(ui, [&](ui::Ui& f) {
      f.add(ui::Label(muted_label_text(
          tr("Henüz kimse yok. Bir isteği kabul ederken ya da süren oturumun kartında “Hep İzin "
             "Ver” açılırsa o kişi burada görünür."))));
    });
    return;
  }
  const std::vector<GrantColumn> columns = grant_columns(rows);
  ui.add_space(4.0f);
  ui.scope([&](ui::Ui& body) {
    body.spacing_mut().item_spacing.y = 0.0f;
    if (grant_table_fits(body.available_width(), columns.size())) {
      table_layout(body, app, rows, columns, actions);
    } else {
      stacked_layout(body, app, rows, columns, actions);
    }
  });
  if (supporter_controls(app)) {
    ui.add_space(8.0f);
    ui.add(
        ui::Label(muted_label_text(tr("Bu izni yalnızca bu bilgisayarın başındaki kişi "
                                      "açabilir; uzaktan açılamaz. Bilgisayarın kendi "
                                      "faresini kullanın."))));
  }
}

}  // namespace ostrel::client_ui::host
