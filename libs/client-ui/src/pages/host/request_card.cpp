#include "ostrel/client_ui/pages/host/request_card.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host_widgets.hpp"
#include "ostrel/client_ui/pages/host/device_trust.hpp"
#include "ostrel/client_ui/pages/host/request_rules.hpp"
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string first_character(std::string_view name) {
  if (name.empty()) {
    return "?";
  }
  std::size_t n = 1;
  const auto c = static_cast<unsigned char>(name[0]);
  if (c >= 0xF0) {
    n = 4;
  } else if (c >= 0xE0) {
    n = 3;
  } else if (c >= 0xC0) {
    n = 2;
  }
  return std::string(name.substr(0, std::min(n, name.size())));
}

void card_header(ui::Ui& ui, const AppView& app, const IncomingRequest& r) {
  const Palette& p = current_palette();
  const ui::Color32 accent = host_accent();
  ui.horizontal([&](ui::Ui& row) {
    row.spacing_mut().item_spacing.x = 10.0f;
    auto [rect, resp] = row.allocate_exact_size({38.0f, 38.0f}, ui::Sense::hover());
    const float phase = pulse_phase(row.ctx().input().time, 2.0f);
    const auto halo = static_cast<std::uint8_t>(18.0f + 22.0f * phase);
    row.painter().circle_filled(rect.center(), 19.0f, at_alpha(accent, halo));
    row.painter().circle_filled(rect.center(), 15.5f, at_alpha(accent, 46));
    const std::string name = request_display_name(r);
    row.painter().text(rect.center(), ui::Align2::center_center(), first_character(name),
                       inter_semibold(13.0f), accent);
    row.vertical([&](ui::Ui& col) {
      col.spacing_mut().item_spacing.y = 1.0f;
      col.add(ui::Label(ui::RichText(name).with_font(inter_semibold(15.0f)).with_color(p.text)));
      const bool named_guest = is_guest_request(r) && !r.caller_name.empty();
      col.add(ui::Label(
          ui::RichText(std::string(tr(named_guest ? "Misafir · Bilgisayar Adı Doğrulanmadı"
                                                  : "Bu bilgisayara bağlanmak istiyor")))
              .with_font(inter(11.5f))
              .with_color(p.text_muted)));
    });
    row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
      outlined_chip(right, ChipIcon{icons::clock, 11.0f},
                    request_time_left(r.expires_at, app.server_time), inter(11.5f), accent,
                    ui::Sense::hover())
          .on_hover_text(tr("Kalan süre"));
    });
  });
  ui.ctx().request_repaint_after(0.05);
}

void view_only_line(ui::Ui& ui) {
  const Palette& p = current_palette();
  ui.horizontal([&](ui::Ui& row) {
    icon_image(row, icons::eye, 14.0f, host_on_blue());
    row.add(ui::Label(ui::RichText(std::string(tr("Yalnızca ekranı görmek istiyor")))
                          .with_font(inter(12.5f))
                          .with_color(p.link)));
    info_icon_with_tooltip(row, tr("Klavye, fare, pano ve dosyalara erişemez."), p.text_muted);
  });
}

void accent_notice(ui::Ui& ui, std::string_view text) {
  const ui::Color32 accent = host_accent();
  tinted_frame(ui, accent, [&](ui::Ui& f) {
    f.set_min_width(f.available_width());
    f.add(ui::Label(ui::RichText(std::string(text)).with_color(accent)));
  });
}

std::string display_label(const DisplayInfo& d) {
  return i18n::interpolate_placeholders(tr("Ekran {n} · {w} × {h}"),
                                        {{"n", d.number}, {"w", d.width}, {"h", d.height}});
}

// Which display the supporter will see: the main one or one of the list.
void display_choice(ui::Ui& ui, const AppView& app, AppActions& actions) {
  std::string current = std::string(tr("Ana ekran"));
  for (const DisplayInfo& d : app.displays) {
    if (d.id == app.selected_display && app.selected_display != 0) {
      current = display_label(d);
    }
  }
  std::optional<std::uint32_t> chosen;
  ui::ComboBox::from_id_salt("sidebar-display")
      .width(ui.available_width())
      .selected_text(current)
      .show_ui(ui, [&](ui::Ui& list) {
        if (list.add(ui::SelectableLabel(app.selected_display == 0, std::string(tr("Ana ekran"))))
                .clicked()) {
          chosen = 0;
        }
        for (const DisplayInfo& d : app.displays) {
          if (list.add(ui::SelectableLabel(app.selected_display == d.id, display_label(d)))
                  .clicked()) {
            chosen = d.id;
          }
        }
      });
  if (chosen && *chosen != app.selected_display) {
    actions.emplace_back(action::ChooseDisplay{*chosen});
  }
}

void request_card_body(ui::Ui& ui, const AppView& app, const IncomingRequest& r,
                       RequestChoices& choices, AppActions& actions) {
  const Palette& p = current_palette();
  ui.spacing_mut().item_spacing.y = 8.0f;
  card_header(ui, app, r);
  {
    const ui::Rect line = ui::Rect::from_min_size({ui.min_rect().min.x, ui.cursor().min.y - 6.0f},
                                                  {ui.available_width(), 1.0f});
    ui.painter().rect_filled(line, ui::CornerRadius(0.0f), p.border);
  }
  std::vector<std::uint8_t> choice = chosen_codes(choices, r, true);
  if (r.capabilities == std::vector<std::uint8_t>{0}) {
    view_only_line(ui);
  }
  // The rights groups; restart_device has its row as every other right.
  for (const RightGroup& g : shown_right_groups(r.capabilities)) {
    bool on = std::any_of(g.codes.begin(), g.codes.end(),
                          [&](std::uint8_t c) { return contains(choice, c); });
    std::string_view warning;
    for (std::uint8_t c : g.codes) {
      if (c == 6 || c == 7) {
        warning = tr(right_description(c));
        break;
      }
    }
    if (right_switch_row(ui, group_icon(g.icon), tr(g.label), on, true, warning)) {
      choice = switch_group(choice, g, on);
    }
  }
  choices.capabilities[r.request_id] = choice;
  // The computer's sound, offered with the screen.
  if (contains(choice, 0)) {
    bool sound = app.audio_switches[0];
    ui.horizontal([&](ui::Ui& row) {
      icon_image(row, sound ? icons::volume : icons::volume_off, 15.0f,
                 sound ? host_on_blue() : p.text_muted);
      row.vertical([&](ui::Ui& col) {
        col.spacing_mut().item_spacing.y = 1.0f;
        col.add(ui::Label(ui::RichText(std::string(tr("Bilgisayarın sesi")))
                              .with_font(inter_semibold(13.0f))
                              .with_color(p.text)));
        col.add(ui::Label(ui::RichText(std::string(tr("Kapalıysa yalnızca ekran paylaşılır, "
                                                      "bilgisayarınızın sesi gönderilmez.")))
                              .with_font(inter(11.5f))
                              .with_color(p.text_secondary)));
      });
      row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
        if (labelled_switch(right, tr("Bilgisayarın sesi"), sound, true)) {
          actions.emplace_back(action::SetAudioSwitch{0, sound});
        }
      });
    });
  }
  // "Hep İzin Ver" when the request has a grant subject (an account
  // supporter, or a guest with a usable supporter key).
  if (r.grant_subject) {
    bool& always = choices.always_allow[r.request_id];
    ui.horizontal([&](ui::Ui& row) {
      icon_image(row, icons::user_check, 15.0f, p.text_muted);
      row.add(ui::Label(ui::RichText(std::string(tr("Hep İzin Ver")))
                            .with_font(inter(13.0f))
                            .with_color(p.text)))
          .on_hover_text(tr("Bu kişi sonraki bağlantılarında onay beklemeden bağlanır; Ayarlar › "
                            "Otomatik İzinler sekmesinden kaldırabilirsiniz."));
      row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
        labelled_switch(right, tr("Hep İzin Ver"), always, true);
      });
    });
  }
  if (app.displays.size() > 1) {
    display_choice(ui, app, actions);
  }
  // What the operating system must allow first, each with its button.
  if (contains(choice, 0) && os_permission_missing(app, 0) &&
      permission_notice(ui, tr("Ekranı gösterebilmek için macOS Ekran Kaydı izni gerekli."),
                        ButtonTone::Neutral)) {
    actions.emplace_back(action::RequestOsPermission{0});
  }
  if (contains(choice, 1) && os_permission_missing(app, 1) &&
      permission_notice(ui,
                        tr("Fare ve klavye için macOS Erişilebilirlik izni gerekli. İzni verin ya "
                           "da yalnızca görüntü için klavye ve fare seçimini kapatın."),
                        ButtonTone::Neutral)) {
    actions.emplace_back(action::RequestOsPermission{1});
  }
  if (!choice.empty() && !supporter::capabilities_valid(choice)) {
    accent_notice(ui, tr("Klavye ve fare için ekran görüntüleme de açık olmalı."));
  }
  if (app.agent_notice) {
    accent_notice(ui, i18n::tr_composite(*app.agent_notice));
  }
  ui.add_space(2.0f);
  const bool accept_on = card_accept_enabled(app, r, choice);
  const bool refuse_on = !app.enrolling;
  ui.vertical_centered([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 6.0f;
    col.with_layout(ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& j) {
      if (theme_button(j, icons::check, tr("Kabul Et"), ButtonTone::Positive, accept_on,
                       kMediumButton, 32.0f)
              .clicked() &&
          accept_on) {
        std::vector<std::uint8_t> sorted = choice;
        std::sort(sorted.begin(), sorted.end());
        actions.emplace_back(action::AnswerRequest{r.request_id, std::move(sorted),
                                                   choices.always_allow[r.request_id]});
      }
      if (theme_button(j, icons::x, tr("Reddet"), ButtonTone::Danger, refuse_on, kMediumButton,
                       32.0f)
              .clicked() &&
          refuse_on) {
        actions.emplace_back(action::DeclineRequest{r.request_id});
      }
    });
  });
  request_block_control(ui, app, r.request_id, actions);
}

}  // namespace

std::vector<std::uint8_t> chosen_codes(RequestChoices& choices, const IncomingRequest& r,
                                       bool create) {
  auto it = choices.capabilities.find(r.request_id);
  if (it == choices.capabilities.end()) {
    std::vector<std::uint8_t> first = default_choice(r.capabilities);
    if (create) {
      choices.capabilities.emplace(r.request_id, first);
    }
    return first;
  }
  return normalised_choice(it->second, r.capabilities);
}

void forget_answered_choices(RequestChoices& choices, const AppView& app) {
  auto pending = [&](const std::string& id) {
    return std::any_of(app.pending_requests.begin(), app.pending_requests.end(),
                       [&](const IncomingRequest& r) { return r.request_id == id; });
  };
  std::erase_if(choices.capabilities, [&](const auto& kv) { return !pending(kv.first); });
  std::erase_if(choices.always_allow, [&](const auto& kv) { return !pending(kv.first); });
}

bool device_ready(const AppView& app) {
  return app.device_id.has_value();
}

std::string request_time_left(std::uint64_t expires_at, std::uint64_t now) {
  if (now >= expires_at) {
    return supporter::countdown_label(expires_at, now);
  }
  const std::uint64_t left = expires_at - now;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(left / 60),
                static_cast<unsigned long long>(left % 60));
  return buf;
}

bool card_accept_enabled(const AppView& app, const IncomingRequest& r,
                         const std::vector<std::uint8_t>& choice) {
  return supporter::capabilities_valid(choice) && app.server_time < r.expires_at &&
         device_ready(app) && !app.host_session && !app.enrolling;
}

void incoming_request_cards(ui::Ui& ui, const AppView& app, RequestChoices& choices,
                            AppActions& actions) {
  forget_answered_choices(choices, app);
  const Palette& p = current_palette();
  for (const IncomingRequest& r : app.pending_requests) {
    ui.add_space(10.0f);
    ui.push_id(r.request_id, [&](ui::Ui& scope) {
      ui::Frame::none()
          .with_fill(p.surface)
          .with_stroke(
              {1.0f, at_alpha(p.dark ? detail::hex(0x34558C) : detail::hex(0x143977), 140)})
          .with_corner_radius(ui::CornerRadius(12.0f))
          .with_inner_margin(ui::Margin::same(14.0f))
          .show(scope, [&](ui::Ui& card) {
            card.set_min_width(card.available_width());
            request_card_body(card, app, r, choices, actions);
          });
    });
  }
}

}  // namespace ostrel::client_ui::host
