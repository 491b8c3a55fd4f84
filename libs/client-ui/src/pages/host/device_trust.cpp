#include "ostrel/client_ui/pages/host/device_trust.hpp"

#include <algorithm>

#include "host_widgets.hpp"
#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

struct Column {
  std::string_view title;  // empty: the actions
  float width = 0.0f;      // 0: the flexible "Cihaz" column
};

std::vector<Column> known_columns(float width) {
  switch (known_table_columns(width)) {
    case 5:
      return {
          {"Cihaz", 0}, {"Yön", 164}, {"Güvenlik anahtarı", 200}, {"Son bağlantı", 124}, {"", 94}};
    case 4:
      return {{"Cihaz", 0}, {"Güvenlik anahtarı", 200}, {"Son bağlantı", 124}, {"", 94}};
    default:
      return {{"Cihaz", 0}, {"Son bağlantı", 124}, {"", 94}};
  }
}

std::vector<Column> blocked_columns(float width) {
  if (blocked_table_columns(width) == 4) {
    return {{"Cihaz", 0}, {"Engel türü", 230}, {"Engellendi", 116}, {"", 56}};
  }
  return {{"Cihaz", 0}, {"Engellendi", 116}, {"", 56}};
}

float flexible_width(const std::vector<Column>& cols, float width) {
  float fixed = 0.0f;
  for (const Column& c : cols) {
    fixed += c.width;
  }
  return std::max(120.0f, width - fixed);
}

// The table: a framed block with its header band and one 38-point row per
// entry; `cell` draws a row's cell of a column.
template <class Row, class Cell>
void table(ui::Ui& ui, std::string_view salt, const std::vector<Column>& cols,
           const std::vector<Row>& rows, Cell&& cell) {
  const Palette& p = current_palette();
  // Inside the block's 1-point border on each side.
  const float width = ui.available_width() - 2.0f;
  const float flex = flexible_width(cols, width);
  ui::Frame::none()
      .with_stroke({1.0f, p.border})
      .with_corner_radius(ui::CornerRadius(8.0f))
      .show(ui, [&](ui::Ui& t) {
        t.spacing_mut().item_spacing.y = 0.0f;
        auto [band, r] = t.allocate_exact_size({width, 32.0f}, ui::Sense::hover());
        (void)r;
        t.painter().rect_filled(band, ui::CornerRadius(8.0f), p.neutral_fill);
        float x = band.min.x;
        for (const Column& c : cols) {
          const float w = c.width == 0.0f ? flex : c.width;
          if (!c.title.empty()) {
            t.painter().text({x + 12.0f, band.center().y}, ui::Align2::left_center(),
                             std::string(tr(c.title)), inter_semibold(12.0f), p.text_secondary);
          }
          x += w;
        }
        bool first = true;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          auto [line, lr] = t.allocate_exact_size({width, 38.0f}, ui::Sense::hover());
          (void)lr;
          if (!first) {
            t.painter().hline(line.min.x, line.max.x, line.min.y, {1.0f, p.border});
          }
          first = false;
          float cx = line.min.x;
          for (std::size_t c = 0; c < cols.size(); ++c) {
            const float w = cols[c].width == 0.0f ? flex : cols[c].width;
            // Each cell lays out in its column width less 24 points and
            // draws nothing outside it: a long text is cut with an ellipsis
            // (its whole text in its hover text), never over its neighbour.
            const ui::Rect area =
                ui::Rect::from_min_max({cx + 12.0f, line.min.y}, {cx + w - 12.0f, line.max.y});
            t.push_id(std::string(salt) + std::to_string(i) + ":" + std::to_string(c),
                      [&](ui::Ui& scope) {
                        const bool actions = cols[c].title.empty();
                        scope.allocate_ui_at_rect(
                            area,
                            actions ? ui::Layout::right_to_left(ui::Align::Center)
                                    : ui::Layout::left_to_right(ui::Align::Center),
                            [&](ui::Ui& in) {
                              in.set_clip_rect(area.intersect(in.clip_rect()));
                              in.spacing_mut().item_spacing.x = 6.0f;
                              cell(in, cols[c], rows[i]);
                            });
                      });
            cx += w;
          }
        }
      });
}

// The header of a list: its title and subtitle, and at the right end the
// number of entries with an info icon that explains the list.
void section_header(ui::Ui& ui, Icon icon, std::string_view title, std::string_view subtitle,
                    std::size_t count, std::string_view explanation) {
  theme_section(ui, icon, tr(title), tr(subtitle),
                [&](ui::Ui& trailing) { device_count_controls(trailing, count, tr(explanation)); });
  ui.add_space(4.0f);
}

bool block_key_blocked(const AppView& app, const std::string& key) {
  return std::any_of(app.blocked_devices.begin(), app.blocked_devices.end(),
                     [&](const local_stores::BlockedDeviceRow& b) { return b.key == key; });
}

}  // namespace

std::size_t known_table_columns(float width) {
  if (width - 582.0f >= 170.0f) {
    return 5;
  }
  return width - 418.0f >= 170.0f ? 4 : 3;
}

std::size_t blocked_table_columns(float width) {
  return width - 402.0f >= 170.0f ? 4 : 3;
}

std::string age_text(std::uint64_t at, std::uint64_t now) {
  return at == 0 ? std::string("—") : i18n::format_relative_time(at, now);
}

void device_trust_tab(ui::Ui& ui, const AppView& app, AppActions& actions) {
  const Palette& p = current_palette();
  if (app.known_devices_unreadable) {
    tinted_frame(ui, p.warning, [&](ui::Ui& f) {
      f.set_min_width(f.available_width());
      f.add(ui::Label(
          ui::RichText(std::string(tr("Güven kayıtları okunamadı; liste eksik olabilir. Ayrıntı "
                                      "Günlük'te.")))
              .with_color(p.warning)));
    });
  }
  full_width_card(ui, [&](ui::Ui& card) {
    section_header(card, icons::key, "Tanınan cihazlar",
                   "Anahtarı değişirse bağlanmadan önce uyarılırsınız.", app.known_devices.size(),
                   "Bağlandığınız ve size bağlanan cihazların güvenlik anahtarları ilk bağlantıda "
                   "kaydedilir. Anahtar sonradan değişirse uyarılırsınız. “Unut” kaydı siler; "
                   "sonraki bağlantı yeni cihaz gibi kaydedilir.");
    if (app.known_devices.empty()) {
      card.add(ui::Label(muted_label_text(
          tr("Henüz kayıtlı cihaz yok. Bir cihazla ilk bağlantıda burada görünür."))));
      return;
    }
    table(card, "settings_known", known_columns(card.available_width()), app.known_devices,
          [&](ui::Ui& cell, const Column& c, const local_stores::KnownDeviceRow& row) {
            const std::string_view direction =
                tr(row.is_supporter ? "Size bağlanan" : "Bağlandığınız");
            const ui::Color32 direction_colour = row.is_supporter ? p.success : p.accent;
            const std::string first = i18n::interpolate_placeholders(
                tr("İlk bağlantı: {when}"), {{"when", age_text(row.first_seen, app.server_time)}});
            if (c.title == "Cihaz") {
              icon_image(cell, row.is_supporter ? icons::arrow_in : icons::arrow_out, 15.0f,
                         direction_colour);
              cell.add(ui::Label(ui::RichText(row.name).with_font(inter(13.5f)).with_color(p.text))
                           .truncate()
                           .show_tooltip_when_elided(false))
                  .on_hover_text(row.name + "\n" + std::string(direction) + " · " + first + "\n" +
                                 std::string(tr("Güvenlik anahtarı")) + ": " + row.fingerprint);
            } else if (c.title == "Yön") {
              if (pill_badge_width(cell, false, direction) <= cell.available_width()) {
                pill_badge(cell, std::nullopt, direction, direction_colour);
              } else {
                cell.add(ui::Label(ui::RichText(std::string(direction))
                                       .with_font(inter(12.5f))
                                       .with_color(direction_colour))
                             .truncate());
              }
            } else if (c.title == "Güvenlik anahtarı") {
              cell.add(ui::Label(ui::RichText(row.fingerprint)
                                     .with_font(inter(12.0f))
                                     .with_color(p.text_muted))
                           .truncate()
                           .show_tooltip_when_elided(false))
                  .on_hover_text(row.fingerprint + "\n" + first);
            } else if (c.title == "Son bağlantı") {
              cell.add(ui::Label(ui::RichText(age_text(row.last_seen, app.server_time))
                                     .with_font(inter(12.5f))
                                     .with_color(p.text_muted))
                           .truncate());
            } else {
              // Square icon buttons, right to left: "Unut", then the block.
              const std::string_view forget = tr("Unut");
              if (theme_button_with_tooltip(
                      cell, icons::trash, forget,
                      std::string(forget) + "\n" +
                          std::string(tr("Kayıtlı anahtar silinir; sonraki bağlantı yeni cihaz "
                                         "gibi kaydedilir.")),
                      true, 32.0f, ButtonTone::Neutral)
                      .clicked()) {
                actions.emplace_back(action::ForgetDevice{row.id});
              }
              const std::string_view block = tr("Bu Cihazı Engelle");
              if (row.block_key && !block_key_blocked(app, *row.block_key) &&
                  theme_button_with_tooltip(
                      cell, icons::ban, block,
                      std::string(block) + "\n" +
                          std::string(
                              tr("Bu destekçiden gelecek istekler size sorulmadan reddedilir.")),
                      true, 32.0f, ButtonTone::Neutral)
                      .clicked()) {
                actions.emplace_back(action::BlockDevice{*row.block_key, row.name, std::nullopt});
              }
            }
          });
  });
  full_width_card(ui, [&](ui::Ui& card) {
    section_header(card, icons::ban, "Engellenen cihazlar",
                   "Bu cihazlardan gelen istekler size sorulmadan reddedilir.",
                   app.blocked_devices.size(),
                   "Engellenen cihazlardan gelen istekler size sorulmadan reddedilir ve Günlük'e "
                   "yazılır. Engel, otomatik izinler ve yeniden bağlanma dahil her yolu kapatır.");
    if (app.blocked_devices.empty()) {
      card.add(
          ui::Label(muted_label_text(tr("Engellenen cihaz yok. Bir isteğin altındaki “Bu "
                                        "Cihazı Engelle” ile ekleyebilirsiniz."))));
      return;
    }
    table(
        card, "settings_blocked", blocked_columns(card.available_width()), app.blocked_devices,
        [&](ui::Ui& cell, const Column& c, const local_stores::BlockedDeviceRow& row) {
          const std::string kind = i18n::tr_composite(row.kind);
          if (c.title == "Cihaz") {
            icon_image(cell, icons::ban, 15.0f, p.danger);
            cell.add(ui::Label(ui::RichText(row.name).with_font(inter(13.5f)).with_color(p.text))
                         .truncate()
                         .show_tooltip_when_elided(false))
                .on_hover_text(row.name + "\n" + kind);
          } else if (c.title == "Engel türü") {
            cell.add(ui::Label(ui::RichText(kind).with_font(inter(12.5f)).with_color(p.text_muted))
                         .truncate()
                         .show_tooltip_when_elided(false))
                .on_hover_text(kind);
          } else if (c.title == "Engellendi") {
            cell.add(ui::Label(ui::RichText(age_text(row.blocked_at, app.server_time))
                                   .with_font(inter(12.5f))
                                   .with_color(p.text_muted))
                         .truncate());
          } else {
            const std::string_view unblock = tr("Engeli kaldır");
            if (theme_button_with_tooltip(
                    cell, icons::check, unblock,
                    std::string(unblock) + "\n" +
                        std::string(tr("Bu cihazdan gelen istekler yeniden size sorulur.")),
                    true, 32.0f, ButtonTone::Neutral)
                    .clicked()) {
              actions.emplace_back(action::UnblockDevice{row.key});
            }
          }
        });
  });
}

void request_block_control(ui::Ui& ui, const AppView& app, const std::string& request_id,
                           AppActions& actions) {
  const Palette& p = current_palette();
  const auto it =
      std::find_if(app.blockable_requests.begin(), app.blockable_requests.end(),
                   [&](const local_stores::BlockTarget& t) { return t.session_id == request_id; });
  const bool enabled = it != app.blockable_requests.end() && !app.enrolling;
  const ui::Color32 colour = enabled ? p.danger : p.text_muted;
  ui.vertical_centered([&](ui::Ui& col) {
    col.add_enabled_ui(enabled, [&](ui::Ui& row) {
      const auto out = row.horizontal([&](ui::Ui& line) {
        line.spacing_mut().item_spacing.x = 5.0f;
        icon_image(line, icons::ban, 13.0f, colour);
        line.add(ui::Label(ui::RichText(std::string(tr("Bu Cihazı Engelle")))
                               .with_font(inter(12.5f))
                               .with_color(colour)));
      });
      const ui::Response r = row.interact(out.response.rect, row.id().with("block"),
                                          enabled ? ui::Sense::click_only() : ui::Sense::hover());
      r.widget_info([&] {
        ui::WidgetInfo info;
        info.type = ui::WidgetType::Button;
        info.label = std::string(tr("Bu Cihazı Engelle"));
        info.enabled = enabled;
        return info;
      });
      r.on_hover_text(tr(enabled ? "İstek reddedilir; bu destekçiden gelecek istekler size "
                                   "sorulmadan reddedilir."
                                 : "Bu istek cihaz kimliği taşımıyor (eski sürüm); engellenemez."));
      if (enabled && r.clicked()) {
        actions.emplace_back(action::BlockDevice{it->key, it->name, request_id});
      }
    });
  });
}

}  // namespace ostrel::client_ui::host
