#include "host_widgets.hpp"

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::host {

bool labelled_switch(ui::Ui& ui, std::string_view label, bool& on, bool enabled) {
  const ui::Response r = toggle_switch(ui, on, enabled, 30.0f, 18.0f);
  const bool value = on;
  r.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Checkbox;
    info.label = std::string(label);
    info.enabled = enabled;
    info.selected = value;
    return info;
  });
  return r.changed();
}

bool pointer_clicked(const ui::Response& r) {
  if (!r.clicked()) {
    return false;
  }
  const auto& in = r.ctx->input();
  return !in.key_pressed(ui::Key::Enter) && !in.key_pressed(ui::Key::Space);
}

bool right_switch_row(ui::Ui& ui, Icon icon, std::string_view label, bool& on, bool enabled,
                      std::string_view warning_hover) {
  const Palette& p = current_palette();
  bool flipped = false;
  ui.horizontal([&](ui::Ui& row) {
    icon_image(row, icon, 15.0f, on ? host_on_blue() : p.text_muted);
    row.add(ui::Label(ui::RichText(std::string(label)).with_font(inter(13.0f)).with_color(p.text)));
    if (!warning_hover.empty()) {
      info_icon_with_tooltip(row, warning_hover, host_accent());
    }
    row.with_layout(ui::Layout::right_to_left(ui::Align::Center),
                    [&](ui::Ui& right) { flipped = labelled_switch(right, label, on, enabled); });
  });
  return flipped;
}

ui::Color32 host_accent() {
  return current_palette().warning;
}
ui::Color32 host_on_blue() {
  return current_palette().accent;
}
ui::Color32 host_rose() {
  return current_palette().danger;
}

bool is_guest_request(const IncomingRequest& r) {
  return r.controller_id == "guest_desktop";
}

std::string request_display_name(const IncomingRequest& r) {
  if (is_guest_request(r)) {
    return r.caller_name.empty() ? std::string(i18n::tr("Misafir destekçi")) : r.caller_name;
  }
  return r.controller_id;
}

std::string_view right_description(std::uint8_t code) {
  switch (code) {
    case 1:
      return "Fare ve klavyenizi kullanır.";
    case 2:
      return "Panonuzdaki metni okuyabilir.";
    case 3:
      return "Panonuza metin yazabilir.";
    case 4:
      return "Paylaşım klasörünüzden dosya alabilir.";
    case 5:
      return "Paylaşım klasörünüze dosya bırakabilir.";
    case 6:
      return "Uyarı: bu bilgisayarda sizin hesabınızla komut çalıştırabilir. Yalnızca tanıdığınız "
             "kişiye açın.";
    case 7:
      return "Bu bilgisayar üzerinden ağ bağlantısı yönlendirebilir; her hedef adres ayrıca "
             "sorulur.";
    case 8:
      return "Bilgisayarı yeniden başlatabilir (güvenli mod dahil); başlatmadan önce size ayrıca "
             "sorulur.";
    default:
      return "Ekranınızı görür.";
  }
}

Icon group_icon(std::string_view name) {
  for (std::string_view n : kIconNames) {
    if (n == name) {
      return Icon{n};
    }
  }
  return icons::info;
}

void trust_verdict_badge(ui::Ui& ui, std::uint8_t verdict, float reserve) {
  if (verdict > 1) {
    return;
  }
  const Palette& p = current_palette();
  const bool verified = verdict == 1;
  const std::string_view label = i18n::tr(verified ? "Doğrulandı" : "Yeni cihaz");
  const std::string_view why =
      i18n::tr(verified ? "Bu cihazın güvenlik anahtarı önceki bağlantılardakiyle aynı."
                        : "Bu cihazla ilk kez bağlanıyorsunuz; güvenlik anahtarı kaydedildi. "
                          "Sonraki bağlantılarda karşılaştırılır.");
  const Icon icon = verified ? icons::shield : icons::key;
  const ui::Color32 color = verified ? p.success : host_on_blue();
  const float full = pill_badge_width(ui, true, label);
  if (ui.available_width() - full - ui.spacing().item_spacing.x >= reserve) {
    pill_badge(ui, icon, label, color).on_hover_text(why);
  } else {
    pill_badge(ui, icon, "", color).on_hover_text(std::string(label) + ": " + std::string(why));
  }
}

bool os_permission_missing(const AppView& app, std::uint8_t permission) {
  for (const auto& [code, status] : app.os_permissions) {
    if (code == permission && status == 0) {
      return true;
    }
  }
  return false;
}

bool permission_notice(ui::Ui& ui, std::string_view text, ButtonTone tone) {
  const ui::Color32 accent = host_accent();
  tinted_frame(ui, accent, [&](ui::Ui& f) {
    f.set_min_width(f.available_width());
    f.add(ui::Label(ui::RichText(std::string(text)).with_color(accent)));
  });
  bool clicked = false;
  ui.vertical_centered([&](ui::Ui& col) {
    col.with_layout(ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& j) {
      clicked =
          theme_button(j, icons::shield, i18n::tr("İzni Ver"), tone, true, kMediumButton, 32.0f)
              .clicked();
    });
  });
  return clicked;
}

}  // namespace ostrel::client_ui::host
