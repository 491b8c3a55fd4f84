#include "ostrel/client_ui/bodies/card_frame.hpp"

#include "ostrel/client_ui/theme/palette.hpp"

namespace ostrel::client_ui {

ui::Frame card_frame() {
  const Palette& p = current_palette();
  return ui::Frame::none()
      .with_fill(p.surface)
      .with_stroke({1.0f, p.border})
      .with_corner_radius(ui::CornerRadius(14.0f))
      .with_inner_margin(ui::Margin::same(18.0f))
      .with_shadow({{0.0f, 4.0f}, 16.0f, 0.0f, p.shadow_soft});
}

void full_width_card(ui::Ui& ui, const std::function<void(ui::Ui&)>& content) {
  card_frame().show(ui, [&](ui::Ui& inner) {
    inner.set_min_width(inner.available_width());
    content(inner);
  });
}

void row_rule(ui::Ui& ui) {
  const float width = ui.available_width();
  auto [rect, resp] = ui.allocate_exact_size({width, 1.0f}, ui::Sense::hover());
  const float y = rect.center().y;
  ui.painter().line_segment({rect.min.x + 50.0f, y}, {rect.max.x, y},
                            {1.0f, current_palette().border});
}

}  // namespace ostrel::client_ui
