#include "ostrel/client_ui/theme/rows.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/row.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui {

ui::Id setting_row_id(const ui::Ui& ui, std::string_view title) {
  return ui.id().with("setting_row").with(title);
}

ui::Id page_header_id(const ui::Ui& ui, std::string_view caption) {
  return ui.id().with("page_header").with(caption);
}

void theme_setting_row(ui::Ui& ui, Icon icon, ui::Color32 icon_color, std::string_view title,
                       std::optional<std::string_view> explanation,
                       const std::function<void(ui::Ui&)>& control) {
  const Palette& p = current_palette();
  const ui::Id id = setting_row_id(ui, title);
  const std::optional<float> remembered = remembered_row_height(ui.ctx(), id);
  const float h = remembered ? std::max(*remembered + 4.0f, 40.0f) : 40.0f;
  const float w = ui.available_width();
  ui.allocate_ui_with_layout(
      {w, h}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& row) {
        row.set_min_size({w, h});
        row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
          if (control) {
            const ui::Vec2 spacing = rtl.spacing().item_spacing;
            control(rtl);
            rtl.spacing_mut().item_spacing = spacing;
          }
          rtl.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& ltr) {
            tinted_icon_tile(ltr, icon, icon_color);
            ltr.add_space(4.0f);
            ltr.spacing_mut().item_spacing.x = 6.0f;
            const float avail = ltr.available_width();
            const float wrap =
                explanation ? std::max(avail - 22.0f, 40.0f) : std::max(avail, 40.0f);
            const auto galley =
                ltr.painter().layout(title_case_label(title), inter_semibold(14.5f), p.text, wrap);
            theme_row(ltr, id, galley->size().x,
                      [&](ui::Ui& block) { return block.add(ui::Label(galley)); });
            if (explanation) {
              info_icon_with_tooltip(ltr, *explanation, p.text_muted);
            }
          });
        });
      });
}

void page_header(ui::Ui& ui, std::string_view caption, std::string_view title,
                 std::optional<std::string_view> description,
                 const std::function<void(ui::Ui&)>& trailing) {
  const Palette& p = current_palette();
  const ui::Id id = page_header_id(ui, caption);
  const float h = remembered_row_height(ui.ctx(), id).value_or(0.0f);
  ui.allocate_ui_with_layout(
      {ui.available_width(), h}, ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
        if (trailing) {
          trailing(rtl);
        }
        rtl.add_space(12.0f);
        rtl.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& ltr) {
          theme_row(ltr, id, ltr.available_width(), [&](ui::Ui& block) {
            block.spacing_mut().item_spacing.y = 4.0f;
            block.add(ui::Label(caps_caption_text(caption)));
            block.add(ui::Label(page_title_text(title)));
            if (description) {
              block.add(ui::Label(ui::RichText(*description)
                                      .with_style(ui::TextStyle::body())
                                      .with_color(p.text_muted))
                            .wrap_mode(ui::TextWrapMode::Wrap));
            }
          });
        });
      });
  const float gap = std::max(20.0f - ui.spacing().item_spacing.y, 0.0f);
  ui.add_space(std::round(gap * 32.0f) / 32.0f);
}

bool tinted_banner_frame(ui::Ui& ui, ui::Color32 color,
                         const std::function<void(ui::Ui&, bool&)>& content) {
  bool flag = false;
  ui::Frame::none()
      .with_fill(at_alpha(color, 16))
      .with_corner_radius(ui::CornerRadius(10.0f))
      .with_inner_margin({12.0f, 10.0f, 6.0f, 6.0f})
      .show(ui, [&](ui::Ui& inner) {
        inner.set_min_width(inner.available_width());
        inner.with_layout(ui::Layout::left_to_right(ui::Align::Center),
                          [&](ui::Ui& row) { content(row, flag); });
      });
  return flag;
}

}  // namespace ostrel::client_ui
