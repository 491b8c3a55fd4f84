#include "ostrel/client_ui/pages/supporter/device_card.hpp"

#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"

namespace ostrel::client_ui::supporter {

namespace {

using i18n::tr;

ui::Color32 mix(ui::Color32 a, ui::Color32 b, float t) {
  auto ch = [&](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(static_cast<float>(x) * t + static_cast<float>(y) * (1 - t) +
                                     0.5f);
  };
  return ui::Color32::from_rgb(ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b));
}

// A prepared text inside a rectangle, left to right and vertically centred.
void place_label(ui::Ui& ui, ui::Rect rect, ui::RichText text) {
  ui.allocate_ui_at_rect(rect, ui::Layout::left_to_right(ui::Align::Center),
                         [&](ui::Ui& area) { area.add(ui::Label(std::move(text)).truncate()); });
}

// The card's options button: 26 x 26, a rounded background while hovered,
// the grey "more" icon; its hover text only while the menu is closed (it
// would cover the menu's first entry).
ui::Response options_button(ui::Ui& ui, bool hover_text) {
  const Palette& p = current_palette();
  auto [rect, resp] = ui.allocate_exact_size({26.0f, 26.0f}, ui::Sense::click_only());
  const bool enabled = ui.is_enabled();
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = ui::WidgetType::Button;
    i.enabled = enabled;
    i.label = std::string(tr("Seçenekler"));
    return i;
  });
  if (resp.hovered()) {
    ui.painter().rect_filled(rect, ui::CornerRadius(6.0f), p.neutral_fill);
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  paint_icon(ui, icons::more, ui::Rect::from_center_size(rect.center(), {16.0f, 16.0f}),
             p.text_muted);
  if (hover_text) {
    resp.on_hover_text(tr("Seçenekler"));
  }
  return resp;
}

// The heart on the card's band: white while hovered, white a little
// faded otherwise (the band is the card's colour, never the page's ground).
ui::Response heart_button(ui::Ui& ui, Icon icon, std::string_view hover_text) {
  auto [rect, resp] = ui.allocate_exact_size({24.0f, 24.0f}, ui::Sense::click_only());
  const bool enabled = ui.is_enabled();
  resp.widget_info([&] {
    ui::WidgetInfo i;
    i.type = ui::WidgetType::Button;
    i.enabled = enabled;
    i.label = std::string(hover_text);
    return i;
  });
  const bool hot = resp.hovered() || resp.has_focus();
  paint_icon(ui, icon, ui::Rect::from_center_size(rect.center(), {16.0f, 16.0f}),
             hot ? ui::Color32::white() : ui::Color32::from_rgba_unmultiplied(255, 255, 255, 225));
  if (resp.hovered()) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  resp.on_hover_text(hover_text);
  return resp;
}

}  // namespace

void rich_hover_text(ui::Ui& ui, std::string_view title, std::string_view text) {
  const Palette& p = current_palette();
  ui.set_max_width(280.0f);
  ui.spacing_mut().item_spacing.y = 2.0f;
  ui.add(ui::Label(
             ui::RichText(std::string(title)).with_font(inter_semibold(12.5f)).with_color(p.text))
             .wrap_mode(ui::TextWrapMode::Wrap));
  if (!text.empty()) {
    ui.add(ui::Label(
               ui::RichText(std::string(text)).with_font(inter(12.0f)).with_color(p.text_secondary))
               .wrap_mode(ui::TextWrapMode::Wrap));
  }
}

bool card_matches(std::string_view query, const SessionCard& card) {
  return search_query(card.title).find(query) != std::string::npos ||
         search_query(card.subtitle).find(query) != std::string::npos;
}

void contact_card_ui(ui::Ui& ui, float width, const SessionCard& card, ViewerCommands& commands) {
  const Palette& p = current_palette();
  const bool clickable = card.primary.has_value();
  ui.push_id(std::string_view(card.key), [&](ui::Ui& inner) {
    ui::Ui& u = inner;
    const auto [rect, resp] = u.allocate_exact_size(
        {width, 118.0f}, clickable ? ui::Sense::click_only() : ui::Sense::hover());
    const bool hot = clickable && resp.hovered();
    const ui::Color32 base = p.dark ? ui::Color32::from_rgb(0, 0, 0) : ui::Color32::white();
    const auto& painter = u.painter();
    painter.rect_filled(rect, ui::CornerRadius(10.0f), p.surface);
    const ui::Rect band = ui::Rect::from_min_size(rect.min, ui::Vec2(rect.width(), 78.0f));
    ui::CornerRadius top(10.0f);
    top.sw = 0;
    top.se = 0;
    painter.rect_filled(band, top, mix(card.accent, base, hot ? 0.70f : 0.58f));
    painter.rect_stroke(rect, ui::CornerRadius(10.0f),
                        {1.0f, card.selected || hot ? p.accent : p.border});
    ui::Image(card.icon.source())
        .fit_to_exact_size({30.0f, 30.0f})
        .tint(p.on_accent)
        .paint_at(u, ui::Rect::from_center_size(band.center(), ui::Vec2(30.0f, 30.0f)));
    // The subtitle leaves the options button's corner free (its button
    // reaches into the subtitle's line).
    const float subtitle_end = rect.max.x - (card.buttons.empty() ? 10.0f : 36.0f);
    place_label(
        u,
        ui::Rect::from_min_max(ui::Pos2(rect.min.x + 10.0f, rect.max.y - 26.0f),
                               ui::Pos2(subtitle_end, rect.max.y - 6.0f)),
        ui::RichText(card.subtitle).with_font(inter_medium(11.0f)).with_color(p.text_muted));
    place_label(u,
                ui::Rect::from_min_max(ui::Pos2(rect.min.x + 10.0f, band.max.y),
                                       ui::Pos2(rect.max.x - 36.0f, band.max.y + 22.0f)),
                ui::RichText(card.title).with_font(inter_semibold(13.5f)).with_color(p.text));
    if (card.favorite_state != 2) {
      const ui::Rect heart = ui::Rect::from_min_size(
          ui::Pos2(band.max.x - 30.0f, band.min.y + 6.0f), ui::Vec2(24.0f, 24.0f));
      const std::string hover(tr(card.favorite_state == 1 ? "Rehberden çıkar" : "Rehbere ekle"));
      u.allocate_ui_at_rect(heart, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& h) {
        if (heart_button(h, card.favorite_state == 1 ? icons::heart_fill : icons::heart, hover)
                .clicked() &&
            card.favorite_command) {
          commands.push_back(*card.favorite_command);
        }
      });
    }
    const ui::Id menu = u.make_persistent_id("menu");
    if (!card.buttons.empty()) {
      const ui::Rect more = ui::Rect::from_center_size(
          ui::Pos2(rect.max.x - 18.0f, band.max.y + 11.0f), ui::Vec2(26.0f, 26.0f));
      u.allocate_ui_at_rect(more, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& m) {
        const ui::Response button = options_button(m, !m.ctx().is_popup_open(menu));
        if (button.clicked()) {
          m.ctx().toggle_popup(menu);
        }
        ui::popup_below_widget(
            m, menu, button, ui::PopupCloseBehavior::CloseOnClickOutside, [&](ui::Ui& body) {
              body.set_min_width(190.0f);
              for (const CardButton& b : card.buttons) {
                if (icon_text_button(body, b.icon, b.label, p.text_secondary, 190.0f).clicked()) {
                  commands.push_back(b.command);
                  body.ctx().close_popup();
                }
              }
            });
      });
    }
    if (clickable && resp.clicked()) {
      commands.push_back(*card.primary);
    }
    // The hover card, never while the card's menu is open (it would cover
    // the menu's first entries).
    if (!card.hover_text.empty() && !u.ctx().is_popup_open(menu)) {
      resp.on_hover_ui([&](ui::Ui& tip) { rich_hover_text(tip, card.title, card.hover_text); });
    }
    resp.widget_info([&] {
      ui::WidgetInfo i;
      i.type = ui::WidgetType::Button;
      i.enabled = clickable;
      i.label = card.title;
      return i;
    });
  });
}

}  // namespace ostrel::client_ui::supporter
