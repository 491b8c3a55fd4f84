// The port-forwarding tab: the form of a new forward ("Yerel port" →
// "Hedef adres" : "Hedef port", "Yönlendirme ekle" with its refusal text) and
// the session's forwards with their state, traffic and remove button.

#include <string>
#include <vector>

#include "ostrel/client_ui/bodies/notice_frame.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::tools {

namespace se = session_extras;

namespace {

ui::RichText text_in(std::string_view text, ui::FontId font, ui::Color32 colour) {
  return ui::RichText(std::string(text)).with_font(std::move(font)).with_color(colour);
}

// The three fields side by side, the arrow beside the inputs.
void forward_fields_row(ui::Ui& ui, ForwardForm& form) {
  const Palette& p = current_palette();
  const ForwardFieldWidths w = forward_field_widths(ui.available_width());
  ui.horizontal_top([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 8.0f;
    auto column = [&](float width, std::string_view caption, std::string& text,
                      std::string_view hint, std::string_view salt) {
      row.allocate_ui_with_layout({width, 70.0f}, ui::Layout::top_down(ui::Align::Min),
                                  [&](ui::Ui& col) {
                                    col.set_width(width);
                                    labeled_text_field(col, caption,
                                                       ui::TextEdit::singleline(text)
                                                           .hint_text(std::string(hint))
                                                           .id_salt(salt)
                                                           .desired_width(width));
                                  });
    };
    column(w.port, i18n::tr("Yerel port"), form.local_port_text, "8080", "forward_local_port");
    row.vertical([&](ui::Ui& arrow) {
      arrow.add_space(26.0f);
      arrow.add(ui::Label(text_in("→", inter_semibold(16.0f), p.text_muted)));
    });
    column(w.address, i18n::tr("Hedef adres"), form.target_host_text, "127.0.0.1",
           "forward_target_host");
    column(w.port, i18n::tr("Hedef port"), form.target_port_text, "80", "forward_target_port");
  });
}

void add_forward_form(ui::Ui& ui, ForwardForm& form, se::ExtrasShared& extras) {
  const Palette& p = current_palette();
  if (theme_button(ui, icons::tunnel, i18n::tr("Yönlendirme ekle"), ButtonTone::Primary, true,
                   kMediumButton, 32.0f)
          .clicked()) {
    (void)submit_forward_form(form, extras);
  }
  if (form.forward_error) {
    ui.horizontal([&](ui::Ui& row) {
      row.add(ui::Image(icons::alert.source()).fit_to_exact_size({14.0f, 14.0f}).tint(p.warning));
      row.add(ui::Label(text_in(*form.forward_error, inter(12.0f), p.warning)));
    });
  }
}

void forward_row(ui::Ui& ui, const se::TunnelEntry& entry, se::ExtrasShared& extras) {
  const Palette& p = current_palette();
  const float width = ui.available_width();
  ui::Frame::none()
      .with_fill(p.neutral_fill)
      .with_stroke(ui::Stroke{1.0f, p.border})
      .with_corner_radius(ui::CornerRadius(10.0f))
      .with_inner_margin(ui::Margin{12.0f, 12.0f, 8.0f, 8.0f})
      .show(ui, [&](ui::Ui& frame) {
        frame.set_min_width(width - 26.0f);
        frame.spacing_mut().item_spacing.y = 4.0f;
        frame.horizontal([&](ui::Ui& row) {
          row.add(ui::Label(text_in(forward_row_title(entry), inter(12.5f), p.text)).truncate());
          row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& rtl) {
            rtl.spacing_mut().item_spacing.x = 6.0f;
            if (round_icon_button(rtl, icons::x, i18n::tr("Yönlendirmeyi kaldır"), p.danger, 26.0f)
                    .clicked()) {
              close_forward_row(extras, entry);
            }
            const StatePill pill = forward_state_pill(entry.status.kind, p.dark);
            pill_badge(rtl, std::nullopt, pill.text, pill.colour);
          });
        });
        frame.add(ui::Label(text_in(forward_detail_line(entry), inter(11.0f), p.text_muted)));
      });
}

}  // namespace

void port_forward_list_ui(ui::Ui& ui, SessionToolsUi& tools, se::ExtrasShared& extras) {
  const Palette& p = current_palette();
  ui.spacing_mut().item_spacing.y = 8.0f;
  ui.horizontal([&](ui::Ui& row) {
    row.add(ui::Label(text_in(i18n::tr("Yeni yönlendirme"), inter(12.0f), p.text_muted)));
    info_icon_with_tooltip(row,
                           i18n::tr("Bu bilgisayarda 127.0.0.1:<yerel port> adresine gelen "
                                    "bağlantılar uzak bilgisayar üzerinden hedefe iletilir. Uzak "
                                    "taraf her hedefi ayrıca onaylar."),
                           p.text_muted);
  });
  forward_fields_row(ui, tools.form);
  add_forward_form(ui, tools.form, extras);
  const auto entries =
      extras.read([](const se::ExtrasState& s) { return std::vector<se::TunnelEntry>(s.tunnels); });
  if (entries.empty()) {
    return;
  }
  ui.add_space(2.0f);
  ui.add(ui::Label(text_in(i18n::tr("Etkin yönlendirmeler"), inter(12.0f), p.text_muted)));
  for (const auto& entry : entries) {
    ui.push_id(ui::Id::new_("forward_row").with(entry.id),
               [&](ui::Ui& row) { forward_row(row, entry, extras); });
  }
}

}  // namespace ostrel::client_ui::tools
