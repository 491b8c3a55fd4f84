#include "ostrel/client_ui/theme/sections.hpp"

#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/row.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"

namespace ostrel::client_ui {

void tinted_icon_tile(ui::Ui& ui, const ui::ImageSource& icon, ui::Color32 color) {
  auto [rect, resp] = ui.allocate_exact_size({36.0f, 36.0f}, ui::Sense::hover());
  if (!ui.is_rect_visible(rect)) {
    return;
  }
  ui.painter().rect_filled(rect, ui::CornerRadius(10.0f), at_alpha(color, 26));
  const ui::Rect icon_rect = ui::Rect::from_center_size(rect.center(), {18.0f, 18.0f});
  ui::Image(icon).fit_to_exact_size(icon_rect.size()).tint(color).paint_at(ui, icon_rect);
}

ui::Id section_id(const ui::Ui& ui, std::string_view title) {
  return ui.id().with("section").with(title);
}

void theme_section(ui::Ui& ui, const ui::ImageSource& icon, std::string_view title,
                   std::optional<std::string_view> detail,
                   const std::function<void(ui::Ui&)>& trailing) {
  const Palette& p = current_palette();
  const ui::Id id = section_id(ui, title);
  const std::optional<float> h = remembered_row_height(ui.ctx(), id);
  const float header_h = h ? std::max(*h + 4.0f, 40.0f) : 40.0f;
  const float w = ui.available_width();
  ui.allocate_ui_with_layout(
      {w, header_h}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& row) {
        row.set_min_size({w, header_h});
        row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
          if (trailing) {
            const ui::Vec2 spacing = rtl.spacing().item_spacing;
            trailing(rtl);
            rtl.spacing_mut().item_spacing = spacing;
          }
          rtl.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& ltr) {
            tinted_icon_tile(ltr, icon, p.accent);
            ltr.add_space(4.0f);
            theme_row(ltr, id, ltr.available_width(), [&](ui::Ui& block) {
              block.spacing_mut().item_spacing.y = 1.0f;
              // Squeezed by the trailing controls, the title wraps between
              // words and ends in an ellipsis when a word does not fit.
              block.add(ui::Label(ui::RichText(title_case_label(title))
                                      .with_font(inter_semibold(15.0f))
                                      .with_color(p.text))
                            .wrap_mode(ui::TextWrapMode::WrapWords));
              if (detail) {
                block.add(ui::Label(ui::RichText(*detail)
                                        .with_style(ui::TextStyle::body())
                                        .with_color(p.text_muted)));
              }
            });
          });
        });
      });
}

ui::Frame tinted_frame_of(ui::Color32 color) {
  return ui::Frame::none()
      .with_fill(at_alpha(color, 16))
      .with_corner_radius(ui::CornerRadius(10.0f))
      .with_inner_margin(ui::Margin::symmetric(12.0f, 10.0f));
}

ui::RichText caps_caption_text(std::string_view text) {
  return ui::RichText(caps_text_in(i18n::current_language(), text))
      .with_font(inter_semibold(11.0f))
      .with_color(current_palette().link)
      .with_letter_spacing(1.2f);
}

ui::RichText page_title_text(std::string_view text) {
  return ui::RichText(title_case_label(text))
      .with_font(inter_semibold(24.0f))
      .with_color(current_palette().text)
      .with_letter_spacing(-0.3f);
}

ui::RichText muted_label_text(std::string_view text) {
  return ui::RichText(text)
      .with_style(ui::TextStyle::body())
      .with_color(current_palette().text_muted);
}

}  // namespace ostrel::client_ui
