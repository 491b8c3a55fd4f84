#include "ostrel/client_ui/bodies/notice_frame.hpp"

#include <algorithm>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/rows.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {

float notice_text_width(float available, float item_spacing) {
  return std::max(available - 24.0f - item_spacing, 40.0f);
}

bool closable_notice_frame(ui::Ui& ui, Icon icon, ui::Color32 color, std::string_view text) {
  const Palette& p = current_palette();
  return tinted_banner_frame(ui, color, [&](ui::Ui& row, bool& closed) {
    row.with_layout(ui::Layout::left_to_right(ui::Align::Min), [&](ui::Ui& line) {
      line.allocate_ui_with_layout({16.0f, 0.0f}, ui::Layout::top_down(ui::Align::Center),
                                   [&](ui::Ui& col) {
                                     col.add_space(4.0f);
                                     icon_image(col, icon, 16.0f, color);
                                   });
      const float width = notice_text_width(line.available_width(), line.spacing().item_spacing.x);
      line.allocate_ui_with_layout(
          {width, 0.0f}, ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& col) {
            col.set_width(width);
            col.add_space(4.0f);
            col.add(ui::Label(ui::RichText(std::string(text)).with_color(p.text_secondary))
                        .wrap_mode(ui::TextWrapMode::Wrap));
            col.add_space(4.0f);
          });
      if (bare_icon_button(line, icons::x, i18n::tr("Kapat")).clicked()) {
        closed = true;
      }
    });
  });
}

ui::Response labeled_text_field(ui::Ui& ui, std::string_view caption, ui::TextEdit edit) {
  ui::Response out;
  ui.vertical([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 6.0f;
    form_field_caption(col, caption);
    out = framed_text_input(col, std::move(edit), 0.0f, 32.0f);
  });
  return out;
}

}  // namespace ostrel::client_ui
