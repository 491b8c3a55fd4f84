#include "ostrel/client_ui/bodies/pane_header.hpp"

#include <string>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/rows.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui {

namespace {

using i18n::tr;

// Icon-only in a compact pane (the hover text names the button too), else
// the labelled button with the hover text.
bool header_button(ui::Ui& ui, Icon icon, std::string_view label, std::string_view hover,
                   ButtonTone tone, bool compact) {
  if (compact) {
    const std::string both = std::string(label) + "\n" + std::string(hover);
    return theme_button_with_tooltip(ui, icon, label, both, true, 32.0f, tone).clicked();
  }
  const ui::Response r = theme_button(ui, icon, label, tone, true, kMediumButton, 32.0f);
  r.on_hover_text(hover);
  if (r.hovered()) {
    r.on_hover_cursor(ui::CursorIcon::PointingHand);
  }
  return r.clicked();
}

}  // namespace

bool pane_header(ui::Ui& ui, const PaneHeaderView& view) {
  const bool chat = view.pane == SessionWindowKind::Chat;
  bool incoming = false;
  page_header(
      ui, tr(chat ? "Sohbet" : "Dosya"), tr(chat ? "Oturum sohbeti" : "Dosya aktarımı"),
      view.subtitle.empty() ? std::nullopt : std::optional<std::string_view>(view.subtitle),
      [&](ui::Ui& trailing) {
        if (!view.session) {
          return;
        }
        const ui::Vec2 spacing = trailing.spacing().item_spacing;
        if (!chat) {
          incoming =
              header_button(trailing, icons::folder, title_case_label(tr("Gelen dosyalar")),
                            tr("Alınan dosyaların kaydedildiği “ostrel Paylaşım” klasörünü açar"),
                            ButtonTone::Primary, view.compact);
        }
        if (!view.popped_out && header_button(trailing, icons::external, tr("Ayrı pencerede aç"),
                                              tr(chat ? "Sohbeti kendi penceresinde aç"
                                                      : "Dosya aktarımını kendi penceresinde aç"),
                                              ButtonTone::Neutral, view.compact)) {
          queue_session_window_request(trailing.ctx(),
                                       {SessionWindowAction::PopOut, view.pane, *view.session});
          trailing.ctx().request_repaint();
        }
        trailing.spacing_mut().item_spacing = spacing;
      });
  return incoming;
}

}  // namespace ostrel::client_ui
