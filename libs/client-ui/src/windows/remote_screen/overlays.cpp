#include "overlays.hpp"

#include <algorithm>
#include <string>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/icons.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/windows/remote_screen/status_texts.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/painter.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

namespace ostrel::client_ui::remote_screen {

using i18n::tr;

namespace {

// One popup of the column: a framed area of this width at (centre, y).
void popup(ui::Context& ctx, std::string_view name, ui::Rect area, float width, float y,
           const std::function<void(ui::Ui&)>& body) {
  const Palette& palette = current_palette();
  // Over the picture, below the menus (which open over it).
  ui::Area(ui::Id::new_("ostrel-extras").with(name))
      .order(ui::Order::Middle)
      .fixed_pos({area.center().x - width / 2.0f, y})
      .default_width(width)
      .show(ctx, [&](ui::Ui& ui) {
        ui::Frame::none()
            .with_fill(palette.surface)
            .with_stroke(ui::Stroke{1.0f, palette.border})
            .with_corner_radius(10.0f)
            .with_inner_margin(ui::Margin::same(14.0f))
            .show(ui, [&](ui::Ui& inner) {
              inner.set_width(width - 28.0f);
              body(inner);
            });
      });
}

void wrapped(ui::Ui& ui, std::string_view text, ui::Color32 colour, ui::FontId font) {
  ui.add(ui::Label(ui::RichText(text).with_font(std::move(font)).with_color(colour))
             .wrap_mode(ui::TextWrapMode::Wrap));
}

// Describes painted text so that it can be found like a label.
void describe(ui::Ui& ui, ui::Rect rect, std::string_view text) {
  ui.allocate_rect(rect, ui::Sense::hover()).widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Label;
    info.label = std::string(text);
    return info;
  });
}

// The same for text painted straight into a layer, without a Ui of its own
// (the popup column's toasts): one entry of the frame's description.
void describe(ui::Context& ctx, ui::Id layer, std::string_view name, ui::Rect rect,
              std::string_view text) {
  ui::WidgetInfo info;
  info.type = ui::WidgetType::Label;
  info.label = std::string(text);
  ctx.register_access_node(
      ui::AccessNode{ui::Id::new_("ostrel-extras").with(name), layer, rect, std::move(info)});
}

}  // namespace

void top_toast(ui::Ui& ui, ui::Rect area, std::string_view text, std::optional<float> top_at) {
  const float top = top_at.value_or(area.min.y + 16.0f);
  const float bottom =
      status_toast(ui.painter(), area.min.x, area.max.x, top, text, current_palette().warning);
  describe(ui, ui::Rect::from_min_max({area.min.x, top}, {area.max.x, bottom}), text);
}

void lock_notice(ui::Ui& ui, ui::Rect area) {
  const Palette& palette = current_palette();
  const ui::Painter& painter = ui.painter();
  painter.rect_filled(area, ui::CornerRadius{}, ui::Color32::from_rgba_unmultiplied(0, 0, 0, 150));
  const std::string_view text =
      tr("Uzak bilgisayar kilitli veya güvenli ekranda (Ctrl+Alt+Del / UAC). Kilit ekranını "
         "görüp şifre girebilmek için uzak bilgisayarda İzinler → Yönetici pencereleri hizmeti "
         "kurulu olmalı. Kilit açılınca görüntü devam edecek.");
  const float wrap = std::clamp(area.width() - 48.0f, 160.0f, 520.0f);
  const auto galley = painter.layout(std::string(text), inter_medium(16.0f), palette.text, wrap);
  const ui::Vec2 size = galley->size() + ui::Vec2{40.0f, 40.0f};
  const ui::Rect box = ui::Rect::from_center_size(area.center(), size);
  painter.rect_filled(box, 12.0f, palette.surface);
  painter.galley(box.min + ui::Vec2{20.0f, 20.0f}, *galley, palette.text);
  describe(ui, box, text);
}

float status_toast(const ui::Painter& painter, float left, float right, float top,
                   std::string_view text, ui::Color32 outline) {
  const Palette& palette = current_palette();
  const float wrap = std::clamp(right - left - 48.0f, 160.0f, 560.0f);
  const auto galley = painter.layout(std::string(text), inter_medium(14.0f), palette.text, wrap);
  const ui::Vec2 size = galley->size() + ui::Vec2{32.0f, 24.0f};
  const ui::Rect box = ui::Rect::from_min_size({(left + right) / 2.0f - size.x / 2.0f, top}, size);
  painter.rect_filled(box, 10.0f, palette.surface);
  painter.rect_stroke(box, 10.0f, ui::Stroke{1.5f, outline});
  painter.galley(box.min + ui::Vec2{16.0f, 12.0f}, *galley, palette.text);
  return box.max.y;
}

float extras_overlays(RemoteScreenState& state, ui::Context& ctx, const ui::Painter& painter,
                      ui::Rect area, const std::optional<PowerPrintView>& power,
                      std::uint64_t session, ViewerCommands& commands) {
  const Palette& palette = current_palette();
  const float width = std::clamp(area.width() - 24.0f, 200.0f, 400.0f);
  float y = area.min.y + 16.0f;
  // 1. The restart dialog.
  if (state.power_menu_open && state.restart_offered) {
    popup(ctx, "power-menu", area, width, y, [&](ui::Ui& ui) {
      ui.add(ui::Label(ui::RichText(title_case_label(tr("Uzak bilgisayarı yeniden başlat")))
                           .with_font(inter_semibold(15.0f))
                           .with_color(palette.text)));
      wrapped(ui,
              tr("Açık programlar kapanır, kaydedilmemiş işler kaybolabilir. Karşı taraf bu "
                 "oturumu kendisi onayladıysa önce ona sorulur.\n\nGüvenli mod ağ desteklidir; "
                 "ostrel orada da çalışır ve bir sonraki yeniden başlatma kendiliğinden normal "
                 "olur."),
              palette.text_secondary, inter(13.0f));
      ui.add_space(4.0f);
      ui.horizontal_wrapped([&](ui::Ui& row) {
        if (theme_button(row, icons::power, tr("Normal modda yeniden başlat"), ButtonTone::Danger,
                         true, kSmallButton, 32.0f)
                .clicked()) {
          commands.push_back(viewer::RequestRestart{session, 0});
          state.power_menu_open = false;
        }
        if (theme_button(row, std::nullopt, tr("Güvenli modda yeniden başlat"), ButtonTone::Neutral,
                         true, kSmallButton, 32.0f)
                .clicked()) {
          commands.push_back(viewer::RequestRestart{session, 1});
          state.power_menu_open = false;
        }
        if (theme_button(row, std::nullopt, tr("Vazgeç"), ButtonTone::Neutral, true, kSmallButton,
                         32.0f)
                .clicked()) {
          state.power_menu_open = false;
        }
      });
    });
    y += 260.0f;
  }
  // 2. A Mac cannot be restarted from here.
  if (state.power_menu_open && state.restart_unsupported) {
    popup(ctx, "power-unsupported", area, width, y, [&](ui::Ui& ui) {
      wrapped(ui,
              tr("Mac bilgisayarlar uzaktan yeniden başlatılamaz: macOS bunun için yönetici "
                 "yetkisi ister ve açılışta parola sorar. Karşı taraftan Apple menüsü → Yeniden "
                 "Başlat'ı seçmesini isteyin."),
              palette.text, inter(13.0f));
      if (theme_button(ui, std::nullopt, tr("Kapat"), ButtonTone::Neutral, true, kSmallButton,
                       32.0f)
              .clicked()) {
        state.power_menu_open = false;
      }
    });
    y += 120.0f;
  }
  if (!power) {
    return y;
  }
  // 3. The restart's status.
  if (const auto text = power_status_text(power->power_state, power->reconnects_without_asking,
                                          power->seconds_in_state)) {
    const bool bad = power->power_state == 5 || power->power_state == 6;
    const float bottom = status_toast(painter, area.min.x, area.max.x, y, *text,
                                      bad ? palette.warning : palette.accent);
    // The restart's waiting is read like a label (what the supporter waits
    // for, and whether the window reconnects by itself).
    describe(ctx, painter.layer_id(), "power-status",
             ui::Rect::from_min_max({area.min.x, y}, {area.max.x, bottom}), *text);
    y = bottom + 10.0f;
  }
  // 4. The host's print offer.
  if (power->print_offer) {
    popup(ctx, "print-offer", area, std::clamp(area.width() - 24.0f, 200.0f, 420.0f), y,
          [&](ui::Ui& ui) {
            ui.horizontal_top([&](ui::Ui& row) {
              row.add(ui::Image(icons::printer.source())
                          .fit_to_exact_size({18.0f, 18.0f})
                          .tint(palette.accent));
              wrapped(row,
                      i18n::interpolate_placeholders(
                          tr("Uzak bilgisayar “{name}” dosyasını yazıcınıza göndermek istiyor."),
                          {{"name", *power->print_offer}}),
                      palette.text, inter(13.0f));
            });
            ui.add_space(4.0f);
            ui.horizontal([&](ui::Ui& row) {
              if (theme_button(row, std::nullopt, tr("Reddet"), ButtonTone::Neutral, true,
                               kSmallButton, 32.0f)
                      .clicked()) {
                commands.push_back(viewer::AnswerPrintOffer{session, false});
              }
              if (theme_button(row, icons::printer, tr("Yazdır"), ButtonTone::Primary, true,
                               kSmallButton, 32.0f)
                      .clicked()) {
                commands.push_back(viewer::AnswerPrintOffer{session, true});
              }
            });
          });
    y += 130.0f;
  }
  // 5. The print step's line.
  if (power->status_text) {
    y = status_toast(painter, area.min.x, area.max.x, y, i18n::tr_composite(*power->status_text),
                     palette.accent) +
        10.0f;
  }
  return y;
}

}  // namespace ostrel::client_ui::remote_screen
