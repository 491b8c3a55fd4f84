#include "ostrel/client_ui/bodies/nav_rail.hpp"

#include <algorithm>
#include <limits>

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// An entry's label under its icon: at 10.5 points where it fits the entry,
// smaller down to 8.5 points for longer words ("Berechtigungen"), and cut
// with an ellipsis below that (the entry's accessible name keeps it whole).
std::shared_ptr<const ui::Galley> rail_label(ui::Ui& ui, std::string_view label, bool selected,
                                             ui::Color32 color, float width) {
  const auto font_at = [&](float size) {
    return selected ? inter_semibold(size) : inter_medium(size);
  };
  for (float size = 10.5f; size > 8.5f; size -= 0.5f) {
    auto galley = ui.painter().layout_no_wrap(label, font_at(size), color);
    if (galley->size().x <= width) {
      return galley;
    }
  }
  return ui.ctx().fonts().layout_job(
      [&] {
        ui::LayoutJob job;
        job.append(label, 0.0f, ui::TextFormat::simple(font_at(8.5f), color));
        job.wrap = ui::TextWrapping::truncate_at_width(width);
        return job;
      }(),
      ui.ctx().pixels_per_point());
}

}  // namespace

RailPaneEntry chat_rail_entry(const NavRailModel& model) {
  RailPaneEntry e;
  e.selected = model.current == model.chat_key;
  e.subtitle = model.chat_unread.empty() ? "Sohbet · etkin oturum yok" : "Oturum sohbeti";
  for (std::uint64_t n : model.chat_unread) {
    e.badge = add_saturating(e.badge, n);
  }
  e.enabled = !model.chat_unread.empty() || e.selected;
  return e;
}

RailPaneEntry file_rail_entry(const NavRailModel& model) {
  RailPaneEntry e;
  e.selected = model.current == model.file_key;
  for (const RailTransferSession& s : model.transfers) {
    e.badge = add_saturating(e.badge, s.running);
  }
  const bool all_off = std::all_of(model.transfers.begin(), model.transfers.end(),
                                   [](const RailTransferSession& s) { return s.files_off; });
  if (model.transfers.empty()) {
    e.subtitle = "Dosya aktarımı · etkin oturum yok";
    e.enabled = e.selected;
  } else if (all_off) {
    e.subtitle = "Dosya aktarımı · dosya izni kapalı";
    e.enabled = false;
  } else {
    e.subtitle = "Dosya aktarımı";
    e.enabled = true;
  }
  return e;
}

ui::Response draw_nav_rail(ui::Ui& ui, Icon icon, std::optional<std::string_view> avatar,
                           std::string_view label, std::string_view hover_text, std::uint64_t count,
                           bool selected, bool enabled, bool labelled, ui::Color32 badge_color) {
  const Palette& p = current_palette();
  const ui::Vec2 size = labelled ? ui::Vec2{64.0f, 50.0f} : ui::Vec2{48.0f, 48.0f};
  auto [rect, resp] =
      ui.allocate_exact_size(size, enabled ? ui::Sense::click_only() : ui::Sense::hover());
  resp.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Button;
    info.enabled = enabled;
    info.selected = selected;
    info.label = std::string(label);
    return info;
  });
  const bool hovered = enabled && resp.hovered();
  const float t = ui.ctx().animate_bool(resp.id.with("selected"), selected);
  if (ui.is_rect_visible(rect)) {
    const ui::Painter& painter = ui.painter();
    if (t > 0.0f) {
      const auto alpha = static_cast<std::uint8_t>(std::min(t * 30.0f, 255.0f));
      painter.rect_filled(rect, ui::CornerRadius(14.0f), at_alpha(p.accent, alpha));
    } else if (hovered) {
      painter.rect_filled(rect, ui::CornerRadius(14.0f), p.neutral_fill_hover);
    }
    if (enabled && resp.has_focus()) {
      painter.rect_stroke(rect.shrink(0.75f), ui::CornerRadius(14.0f), {1.5f, p.accent});
    }
    ui::Color32 color = p.text_secondary;
    if (!enabled) {
      color = at_alpha(p.text_muted, 120);
    } else if (selected) {
      color = p.accent;
    } else if (hovered) {
      color = p.text;
    }
    const ui::Pos2 centre{rect.center().x, labelled ? rect.min.y + 18.0f : rect.center().y};
    const ui::Rect icon_rect = ui::Rect::from_center_size(centre, {23.0f, 23.0f});
    if (avatar) {
      letter_avatar(painter, icon_rect.expand(2.0f), *avatar, p.accent);
    } else {
      paint_icon(ui, icon, icon_rect, color);
    }
    if (labelled) {
      const auto galley = rail_label(ui, label, selected, color, rect.width() - 4.0f);
      const ui::Pos2 at{rect.center().x - galley->size().x / 2.0f, icon_rect.max.y + 2.0f};
      painter.galley(at - galley->rect.min, *galley, color);
    }
    if (count > 0) {
      const auto text =
          painter.layout_no_wrap(small_count_text(count), inter_bold(9.5f), p.on_accent);
      const ui::Rect pill =
          ui::Rect::from_center_size({icon_rect.max.x, icon_rect.min.y + 2.0f},
                                     {std::max(text->size().x + 8.0f, 16.0f), 16.0f});
      painter.rect_filled(pill.expand(1.5f), ui::CornerRadius(10.0f), p.surface);
      painter.rect_filled(pill, ui::CornerRadius(8.0f), count_badge_color(badge_color, p.dark));
      painter.galley(pill.center() - text->size() / 2.0f - text->rect.min, *text, p.on_accent);
    }
  }
  if (hovered) {
    resp.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  if (!hover_text.empty()) {
    resp.on_hover_text(hover_text);
  }
  return resp;
}

std::uint8_t nav_rail_body(ui::Ui& ui, const NavRailModel& model) {
  const Palette& p = current_palette();
  std::uint8_t result = kNoRailClick;
  ui.with_layout(ui::Layout::top_down(ui::Align::Center), [&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 6.0f;
    col.add_space(12.0f);
    auto entry = [&](const RailItem& item, bool enabled) {
      if (draw_nav_rail(col, item.icon, std::nullopt, item.title, item.subtitle, item.badge,
                        item.key == model.current, enabled, true, p.accent)
              .clicked()) {
        result = item.key;
      }
    };
    entry(model.first, true);
    const RailPaneEntry chat = chat_rail_entry(model);
    if (draw_nav_rail(col, icons::chat, std::nullopt, tr("Sohbet"), tr(chat.subtitle), chat.badge,
                      chat.selected, chat.enabled, true, p.danger)
            .clicked()) {
      result = model.chat_key;
    }
    const RailPaneEntry file = file_rail_entry(model);
    if (draw_nav_rail(col, icons::transfer, std::nullopt, tr("Dosya"), tr(file.subtitle),
                      file.badge, file.selected, file.enabled, true, p.accent)
            .clicked()) {
      result = model.file_key;
    }
    for (const RailItem& item : model.further) {
      entry(item, true);
    }
    // The bottom entry takes the rest of the rail so that it sits at the
    // bottom edge.
    col.with_layout(ui::Layout::bottom_up(ui::Align::Center), [&](ui::Ui& bottom) {
      bottom.set_min_height(bottom.available_height());
      std::optional<std::string_view> avatar;
      if (model.bottom_initials) {
        avatar = *model.bottom_initials;
      }
      if (draw_nav_rail(bottom, model.bottom.icon, avatar, model.bottom.title,
                        model.bottom.subtitle, 0, model.bottom.key == model.current, true, true,
                        p.accent)
              .clicked()) {
        result = model.bottom.key;
      }
    });
  });
  return result;
}

}  // namespace ostrel::client_ui
