#include "ostrel/client_ui/bodies/copy_button.hpp"

#include <string>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {

bool copy_button(ui::Ui& ui, std::string_view text, std::string_view hover_text,
                 double& copied_until, float side) {
  const double now = ui.ctx().input().time;
  const bool copied = now < copied_until;
  if (copied) {
    ui.ctx().request_repaint_after(copied_until - now);  // the mark's end
  }
  const std::string_view hover = copied ? i18n::tr("Kopyalandı") : hover_text;
  const ui::Response r = theme_button_with_tooltip(ui, copied ? icons::check : icons::copy, hover,
                                                   hover, true, side, ButtonTone::Neutral);
  if (!r.clicked()) {
    return false;
  }
  ui.ctx().copy_text(std::string(text));
  copied_until = now + kCopiedSeconds;
  ui.ctx().request_repaint_after(kCopiedSeconds);
  return true;
}

}  // namespace ostrel::client_ui
