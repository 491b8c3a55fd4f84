#include "ostrel/client_ui/pages/host/permission_banner.hpp"

#include "host_widgets.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::host {

bool permission_banner(ui::Ui& ui) {
  const Palette& p = current_palette();
  const std::string_view button = i18n::tr("İzinleri düzenle");
  // The button keeps its width at the right end (the neutral button's
  // face: a 14-point icon and its label at 12.5); the sentence wraps in
  // what is left.
  const ui::Spacing& sp = ui.spacing();
  const float button_w =
      ui.painter().layout_no_wrap(std::string(button), inter_semibold(12.5f), p.text)->size().x +
      14.0f + sp.icon_spacing + 2.0f * sp.button_padding.x;
  ControlRow row;
  row.icon = icons::alert;
  row.icon_size = 16.0f;
  row.icon_color = p.warning;
  row.lines = {{std::string(i18n::tr("Bazı izinler eksik; bağlantılar çalışmayabilir.")),
                inter(13.0f), p.warning}};
  row.control_width = button_w;
  row.min_height = 32.0f;
  bool clicked = false;
  control_row(ui, row, [&](ui::Ui& right) {
    clicked = neutral_button(right, icons::shield, button).clicked();
  });
  return clicked;
}

}  // namespace ostrel::client_ui::host
