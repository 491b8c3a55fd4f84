/*
 * Draws the settings rows for theme and language and turns a click into an action for the caller.
 * The inner controls return the index of the picked choice or a sentinel for no click, and the
 * section functions around them push an action just when the pick differs from the current choice.
 * Nothing is applied here, so the controls show the new choice once the caller passes it back in
 * as current.
 */
#include "ostrel/client_ui/theme/appearance_rows.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/rows.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

// Position is the value of ThemeChoice: the index is compared with the current choice and sent in
// the action, so labels and icons must keep the same order.
constexpr std::array<std::string_view, 3> kThemeLabels = {"Sistem", "Açık", "Koyu"};
constexpr std::array<Icon, 3> kThemeIcons = {icons::monitor, icons::sun, icons::moon};

// Snaps to whole physical pixels: 10.3 at 2 pixels per point is 20.6, rounded to 21, so 10.5.
float round_to_pixel(float v, float ppp) {
  return std::round(v * ppp) / ppp;
}

}  // namespace

std::uint8_t appearance_settings_ui(ui::Ui& ui, ThemeChoice current, float s, bool compact) {
  const Palette& p = current_palette();
  // A margin of 3 surrounds the three segments of width s, which are 26 high (3 to 29 of 32).
  auto [area, area_resp] = ui.allocate_exact_size({3.0f * s + 6.0f, 32.0f}, ui::Sense::hover());
  const ui::Painter& painter = ui.painter();
  painter.rect_filled(area, ui::CornerRadius(7.0f), p.neutral_fill);
  painter.rect_stroke(area.shrink(0.5f), ui::CornerRadius(7.0f), {1.0f, p.border});
  const float ppp = ui.ctx().pixels_per_point();
  std::uint8_t result = kNoThemeClick;
  for (std::uint8_t i = 0; i < 3; ++i) {
    const float left = area.min.x + 3.0f + static_cast<float>(i) * s;
    const ui::Rect r =
        ui::Rect::from_min_max({left, area.min.y + 3.0f}, {left + s, area.min.y + 29.0f});
    const float m = r.center().y;
    const ui::Response seg =
        ui.interact(r, ui.id().with("theme_mode").with(i), ui::Sense::click_only());
    const std::string_view label = tr(kThemeLabels[i]);
    const bool selected = static_cast<std::uint8_t>(current) == i;
    seg.widget_info([&] {
      ui::WidgetInfo info;
      info.type = ui::WidgetType::RadioButton;
      info.enabled = true;
      info.selected = selected;
      info.label = std::string(label);
      return info;
    });
    ui::Color32 fg = p.text_secondary;
    ui::FontId font = inter_medium(12.5f);
    if (selected) {
      painter.rect_filled(r, ui::CornerRadius(5.0f), p.dark ? p.neutral_fill_pressed : p.surface);
      painter.rect_stroke(r.shrink(0.5f), ui::CornerRadius(5.0f), {1.0f, p.border_strong});
      fg = p.text;
      font = inter_semibold(12.5f);
    } else if (seg.hovered()) {
      painter.rect_filled(r, ui::CornerRadius(5.0f), p.neutral_fill_hover);
    }
    const auto galley = painter.layout_no_wrap(std::string(label), font, fg);
    // Width of the centred content: the icon of 14, then a gap of 6 and the text unless compact.
    const float c = compact ? 14.0f : 14.0f + 6.0f + galley->size().x;
    const float ix = round_to_pixel(r.center().x - c / 2.0f, ppp);
    const float iy = round_to_pixel(m - 7.0f, ppp);
    paint_icon(ui, kThemeIcons[i], ui::Rect::from_min_size({ix, iy}, {14.0f, 14.0f}), fg);
    if (!compact) {
      painter.galley({ix + 20.0f, m - galley->size().y / 2.0f}, *galley, fg);
    } else {
      // With the text gone, the tooltip is what names the icon.
      seg.on_hover_text(label);
    }
    if (seg.clicked()) {
      result = i;
    }
  }
  return result;
}

void appearance_section_ui(ui::Ui& ui, ThemeChoice current, AppActions& actions) {
  // Segments share one width, that of the widest translated label in the semibold font used when
  // selected, so selecting a segment cannot change the layout.
  float w = 84.0f;
  for (std::string_view label : kThemeLabels) {
    const float lw =
        ui.painter()
            .layout_no_wrap(std::string(tr(label)), inter_semibold(12.5f), ui::Color32::white())
            ->size()
            .x;
    w = std::max(w, lw + 40.0f);
  }
  w = std::ceil(w);
  // Icons alone are shown when under 120 would remain beside the control: with w = 84 the control
  // takes 260, so this happens below an available width of 420.
  const bool compact = (ui.available_width() - 40.0f) - (3.0f * w + 8.0f) < 120.0f;
  std::uint8_t clicked = kNoThemeClick;
  theme_setting_row(ui, icons::moon, current_palette().accent, tr("Görünüm"),
                    tr("Sistem, bilgisayarın açık/koyu ayarını izler. Değişiklik hemen uygulanır."),
                    [&](ui::Ui& c) {
                      clicked = appearance_settings_ui(c, current, compact ? 40.0f : w, compact);
                    });
  if (clicked != kNoThemeClick && clicked != static_cast<std::uint8_t>(current)) {
    actions.push_back(action::SetThemeChoice{clicked});
  }
}

std::uint8_t language_choice_ui(ui::Ui& ui, i18n::Language current, float width) {
  std::uint8_t result = kNoLanguageChoice;
  ui::ComboBox::from_id_salt("language_choice")
      .width(width)
      .selected_text(i18n::language_display_name(current))
      .show_ui(ui, [&](ui::Ui& popup) {
        for (i18n::Language lang : i18n::language_choices()) {
          if (popup.add(ui::SelectableLabel(lang == current, i18n::language_display_name(lang)))
                  .clicked()) {
            result = static_cast<std::uint8_t>(lang);
          }
        }
      });
  return result;
}

void language_section_ui(ui::Ui& ui, i18n::Language current, AppActions& actions) {
  // Takes what is left after 168 of fixed room: 400 leaves 232 and is cut to 210, while 300 leaves
  // 132 and is raised to 150.
  const float width = std::clamp(ui.available_width() - 40.0f - 8.0f - 120.0f, 150.0f, 210.0f);
  std::uint8_t chosen = kNoLanguageChoice;
  theme_setting_row(ui, icons::globe, current_palette().accent, tr("Dil"),
                    tr("Sistem, bilgisayarın dilini izler. Değişiklik hemen uygulanır."),
                    [&](ui::Ui& c) { chosen = language_choice_ui(c, current, width); });
  if (chosen != kNoLanguageChoice && chosen != static_cast<std::uint8_t>(current)) {
    actions.push_back(action::SetLanguage{chosen});
  }
}

}  // namespace ostrel::client_ui
