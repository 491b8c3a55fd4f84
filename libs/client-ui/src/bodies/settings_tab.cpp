#include "ostrel/client_ui/bodies/settings_tab.hpp"

#include <limits>

#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"

namespace ostrel::client_ui {

float settings_tab_width(ui::Ui& ui, const SettingsTabEntry& entry) {
  return tab_text_width(ui, entry.label, entry.id == entry.current) +
         (entry.warning ? 13.0f : 0.0f);
}

bool settings_tab(ui::Ui& ui, const SettingsTabEntry& entry) {
  bool clicked = false;
  ui.horizontal([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 5.0f;
    clicked = tab_label(row, entry.label, entry.id == entry.current,
                        std::numeric_limits<float>::infinity())
                  .clicked();
    if (entry.warning) {
      auto [rect, resp] = row.allocate_exact_size({8.0f, 8.0f}, ui::Sense::hover());
      row.painter().circle_filled(rect.center(), 3.5f, current_palette().warning);
      resp.on_hover_text(*entry.warning);
    }
  });
  return clicked;
}

}  // namespace ostrel::client_ui
