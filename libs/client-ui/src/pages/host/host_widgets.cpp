#include "host_widgets.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/inputs.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/widgets.hpp"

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

void control_row(ui::Ui& ui, const ControlRow& row, const std::function<void(ui::Ui&)>& control) {
  const float w = ui.available_width();
  const float gap = ui.spacing().item_spacing.x;
  float text_width = w;
  if (row.icon) {
    text_width -= row.icon_size + gap;
  }
  if (!row.info_hover.empty()) {
    text_width -= 16.0f + gap;
  }
  if (control) {
    text_width -= row.control_width + gap;
  }
  text_width = std::max(text_width, 24.0f);
  std::vector<std::shared_ptr<ui::Galley>> galleys;
  float text_height = 0.0f;
  for (const RowLine& l : row.lines) {
    const ui::WidgetText t(ui::RichText(l.text).with_font(l.font).with_color(l.color));
    galleys.push_back(
        t.into_galley(ui, l.truncate ? ui::TextWrapMode::Truncate : ui::TextWrapMode::Wrap,
                      text_width, ui::TextStyle::body()));
    text_height += galleys.back()->size().y;
  }
  if (galleys.size() > 1) {
    text_height += row.line_gap * static_cast<float>(galleys.size() - 1);
  }
  const float h = std::max(row.min_height, std::ceil(text_height));
  ui.allocate_ui_with_layout({w, h}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& r) {
    r.set_min_size({w, h});
    if (row.icon) {
      icon_image(r, *row.icon, row.icon_size, row.icon_color);
    }
    if (!galleys.empty()) {
      r.allocate_ui_with_layout({text_width, text_height}, ui::Layout::top_down(ui::Align::Min),
                                [&](ui::Ui& block) {
                                  block.spacing_mut().item_spacing.y = row.line_gap;
                                  block.set_min_width(text_width);
                                  for (const auto& g : galleys) {
                                    const ui::Response l = block.add(ui::Label(g));
                                    if (!row.text_hover.empty()) {
                                      l.on_hover_text(row.text_hover);
                                    }
                                  }
                                });
    }
    if (!row.info_hover.empty()) {
      info_icon_with_tooltip(r, row.info_hover, row.info_color);
    }
    if (control) {
      r.with_layout(ui::Layout::right_to_left(ui::Align::Center), control);
    }
  });
}

bool right_switch_row(ui::Ui& ui, Icon icon, std::string_view label, bool& on, bool enabled,
                      std::string_view warning_hover, std::string_view detail) {
  const Palette& p = current_palette();
  ControlRow row;
  row.icon = icon;
  row.icon_color = on ? host_on_blue() : p.text_muted;
  row.lines.push_back({std::string(label), inter(13.0f), p.text});
  if (!detail.empty()) {
    row.lines.push_back({std::string(detail), inter(11.5f), p.text_muted});
  }
  row.info_hover = warning_hover;
  row.info_color = host_accent();
  row.control_width = kSwitchWidth;
  bool flipped = false;
  control_row(ui, row,
              [&](ui::Ui& right) { flipped = labelled_switch(right, label, on, enabled); });
  return flipped;
}

bool keep_in_view(ui::Context& ctx, std::string_view scope, std::string_view key, bool starts) {
  constexpr double kSettles = 0.5;  // seconds
  const ui::Id id = ui::Id::new_(scope).with(key);
  const double now = ctx.input().time;
  if (starts) {
    ctx.data_insert(id, now + kSettles);
  }
  const double until = ctx.data_get<double>(id).value_or(0.0);
  if (now >= until) {
    return false;
  }
  ctx.request_repaint_after(0.05);
  return true;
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
  return local_stores::guest_peer_display_name(r.controller_id, r.caller_name);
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
