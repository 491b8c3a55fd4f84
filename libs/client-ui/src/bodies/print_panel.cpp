#include "ostrel/client_ui/bodies/print_panel.hpp"

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/print_names.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui {

using i18n::tr;

namespace {

// The least room a file's name keeps beside the button on one row.
constexpr float kPrintNameRoom = 120.0f;

}  // namespace

void print_panel_header(ui::Ui& ui) {
  const Palette& p = current_palette();
  ui.vertical([&](ui::Ui& col) {
    col.set_min_width(col.available_width());
    col.spacing_mut().item_spacing.y = 2.0f;
    col.horizontal([&](ui::Ui& row) {
      row.add(ui::Image(icons::printer.source()).fit_to_exact_size({15.0f, 15.0f}).tint(p.accent));
      row.add(ui::Label(ui::RichText(std::string(tr("Yerel yazıcıya gönder")))
                            .with_font(inter_semibold(13.0f))
                            .with_color(p.text)));
    });
    col.add(ui::Label(
                ui::RichText(std::string(tr("Destekçinin yazıcısından çıkacak dosyayı (PDF, resim, "
                                            "metin) “ostrel Paylaşım” klasörüne kopyalayın.")))
                    .with_size(12.0f)
                    .with_color(p.text_muted))
                .wrap_mode(ui::TextWrapMode::Wrap));
  });
}

void printable_files_list(ui::Ui& ui, const PrintPanelData& data, AppActions& actions) {
  if (!data.available) {
    return;
  }
  const Palette& p = current_palette();
  print_panel_header(ui);
  const std::string_view send = tr("Destekçinin yazıcısına gönder");
  const float button_width =
      theme_button_width(ui, true, send, {12.5f, 14.0f, ui.spacing().button_padding.x});
  std::size_t shown = 0;
  for (const std::string& name : data.files) {
    if (!session_extras::is_printable_file_name(name)) {
      continue;
    }
    if (shown == kPrintPanelRows) {
      break;
    }
    ++shown;
    // The button with its label at the right and the file's name in the
    // rest of the row (cut with an ellipsis, whole in its hover text).
    // Where that leaves the name too little room (the host's session
    // column), the name takes a line of its own and the button the whole
    // row under it, its label wrapping where even that row is narrower.
    ui.push_id(name, [&](ui::Ui& scope) {
      const auto name_label = [&](ui::Ui& u) {
        u.add(ui::Label(ui::RichText(name).with_font(inter(13.0f)).with_color(p.text)).truncate());
      };
      const float room = scope.available_width();
      if (room >= button_width + kPrintNameRoom + scope.spacing().item_spacing.x) {
        scope.horizontal([&](ui::Ui& row) {
          row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
            if (neutral_button(right, icons::printer, send).clicked()) {
              actions.emplace_back(action::OfferPrint{name});
            }
            right.with_layout(ui::Layout::left_to_right(ui::Align::Center), name_label);
          });
        });
        return;
      }
      scope.vertical([&](ui::Ui& col) {
        col.set_width(room);
        col.spacing_mut().item_spacing.y = 2.0f;
        name_label(col);
        col.with_layout(ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& j) {
          if (neutral_button_wrapping(j, icons::printer, send).clicked()) {
            actions.emplace_back(action::OfferPrint{name});
          }
        });
      });
    });
  }
  if (shown == 0) {
    ui.add(ui::Label(
        ui::RichText(std::string(tr("Yazdırılacak dosya yok."))).with_color(p.text_muted)));
  }
  if (data.status) {
    ui.add(ui::Label(ui::RichText(i18n::tr_composite(*data.status)).with_color(p.text_muted)));
  }
}

}  // namespace ostrel::client_ui
