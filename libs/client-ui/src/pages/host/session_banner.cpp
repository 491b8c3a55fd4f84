#include "ostrel/client_ui/pages/host/session_banner.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "host_widgets.hpp"
#include "ostrel/client_ui/bodies/notice_frame.hpp"
#include "ostrel/client_ui/bodies/print_panel.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/pages/host/banner_rules.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/sections.hpp"
#include "ostrel/client_ui/windows/prompts/notice_window.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

constexpr std::string_view kUnattended = "Otomatik onaylandı (gözetimsiz erişim)";
constexpr std::string_view kReconnecting = "Bağlantı koptu · yeniden bağlanılıyor…";
constexpr std::string_view kNoAccessibility =
    "Yalnız görüntüleme: uzaktan kontrol için Sistem Ayarları > Gizlilik ve Güvenlik > "
    "Erişilebilirlik'te ostrel uygulamasına izin verin";
constexpr std::string_view kAuthorizing = "Yetki doğrulanıyor";
// What the peer's name keeps at least beside the verdict pill.
constexpr float kNameRoom = 90.0f;

void status_line(ui::Ui& ui, const AppView& app, const HostSessionInfo& s, AppActions& actions) {
  const Palette& p = current_palette();
  if (s.status_line == kUnattended) {
    ui.add(ui::Label(ui::RichText(std::string(tr(kUnattended))).with_color(p.text_muted)));
  } else if (s.status_line == kReconnecting) {
    ui.horizontal_top([&](ui::Ui& row) {
      pulsing_status_dot(row, host_accent(), true);
      row.add(ui::Label(ui::RichText(std::string(tr(kReconnecting))).with_color(host_accent()))
                  .wrap_mode(ui::TextWrapMode::Wrap));
    });
  } else if (s.status_line == kNoAccessibility) {
    const ui::Color32 accent = host_accent();
    tinted_frame(ui, accent, [&](ui::Ui& f) {
      f.set_min_width(f.available_width());
      f.add(ui::Label(
          ui::RichText(
              std::string(
                  tr("Destekçi farenizi ve klavyenizi kullanamıyor: Erişilebilirlik izni eksik.")))
              .with_color(accent)));
    });
    if (os_permission_missing(app, 1)) {
      ui.vertical_centered([&](ui::Ui& col) {
        col.with_layout(ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& j) {
          if (theme_button(j, icons::shield, tr("İzni Ver"), ButtonTone::Primary, true,
                           kMediumButton, 32.0f)
                  .clicked()) {
            actions.emplace_back(action::RequestOsPermission{1});
          }
        });
      });
    }
  }
}

// The unattended grant's state for the connected supporter: whether the
// switch is on, whether it may be used and the sentence that explains it.
struct GrantNotice {
  bool on = false;
  bool enabled = false;
  bool possible = true;  // a grant can be stored for this supporter at all
  std::string_view text;
};

GrantNotice grant_notice(const AppView& app, const HostSessionInfo& s) {
  constexpr std::string_view kAllows =
      "Bu kişi sonraki bağlantılarında onay beklemeden bağlanır; Ayarlar › Otomatik İzinler "
      "sekmesinden kaldırabilirsiniz.";
  if (!s.grant_subject) {
    return {false, false, false,
            "Bu kişi hesabıyla giriş yapmadan kodla bağlandı. Destekçiniz uygulamada kişisel "
            "hesabına giriş yapınca bu izni verebilirsiniz."};
  }
  // The account this computer belongs to connects without asking while
  // the setting lets it (the consent's own rule).
  if (app.workspace && app.own_account_without_consent && s.peer_id == *app.workspace) {
    return {true, false, true,
            "Bu bilgisayarın bağlı olduğu hesap zaten onaysız bağlanır; Ayarlar › Erişim › "
            "“Hesabımdan onaysız bağlantı” ile kapatabilirsiniz."};
  }
  if (app.grants_unsaved) {
    return {false, false, true,
            "İzinler kaydedilemedi; Ayarlar › Otomatik İzinler sekmesinden “İzin kaydını yeniden "
            "dene”yi kullanın."};
  }
  const bool stored = std::any_of(
      app.grant_rows.begin(), app.grant_rows.end(),
      [&](const local_stores::GrantRow& g) { return g.controller_id == *s.grant_subject; });
  if (stored) {
    return {true, true, true, kAllows};
  }
  if (s.status_line == kAuthorizing) {
    return {false, false, true, "Yetki henüz doğrulanmadı; birkaç saniye sonra yeniden deneyin."};
  }
  return {false, true, true, kAllows};
}

// "Hep İzin Ver" for the connected supporter: on while a stored grant is
// theirs; disabled with the reason while no grant can be stored now.
void unattended_grant_row(ui::Ui& ui, const AppView& app, const HostSessionInfo& s,
                          AppActions& actions) {
  const Palette& p = current_palette();
  const GrantNotice n = grant_notice(app, s);
  bool on = n.on;
  const std::string_view text = tr(n.text);
  ControlRow row;
  row.icon = icons::user_check;
  row.icon_color = on ? host_on_blue() : p.text_muted;
  row.lines = {{std::string(tr("Hep İzin Ver")), inter(13.0f), n.possible ? p.text : p.text_muted}};
  row.text_hover = text;
  if (!n.enabled) {
    row.info_hover = text;
    row.info_color = p.text_muted;
  }
  row.control_width = kSwitchWidth;
  row.min_height = 32.0f;
  control_row(ui, row, [&](ui::Ui& right) {
    if (labelled_switch(right, tr("Hep İzin Ver"), on, n.enabled)) {
      actions.emplace_back(action::SetSessionGrant{s.peer_id, on});
    }
  });
}

// The session's sound sources: the computer's sound while the session
// offers it, the voice call's two switches while a call is active.
void audio_sources(ui::Ui& ui, const AppView& app, AppActions& actions) {
  const Palette& p = current_palette();
  if (app.sound_offered) {
    bool sound = app.audio_switches[0];
    if (right_switch_row(ui, sound ? icons::volume : icons::volume_off, tr("Bilgisayarın sesi"),
                         sound, true)) {
      actions.emplace_back(action::SetAudioSwitch{0, sound});
    }
  }
  if (app.voice_active) {
    bool mic = app.audio_switches[1];
    if (right_switch_row(ui, mic ? icons::mic : icons::mic_off, tr("Mikrofonum (sesli görüşme)"),
                         mic, true)) {
      actions.emplace_back(action::SetAudioSwitch{1, mic});
    }
    bool voice = app.audio_switches[2];
    if (right_switch_row(
            ui, voice ? icons::volume : icons::volume_off,
            tr(app.supporter_talking ? "Destekçinin sesi · konuşuyor" : "Destekçinin sesi"), voice,
            true)) {
      actions.emplace_back(action::SetAudioSwitch{2, voice});
    }
    if (mic && voice) {
      ui.add(ui::Label(ui::RichText(std::string(tr("Yankı olmaması için kulaklık kullanın.")))
                           .with_color(p.text_muted)));
    }
  }
  if (app.audio_notice) {
    ui.add(ui::Label(ui::RichText(i18n::tr_composite(*app.audio_notice)).with_color(p.text_muted)));
  }
}

// The chevron of "Daha fazla ayar": pointing right while closed, turned
// by the section's animated open value to point down.
void paint_chevron(ui::Ui& ui, ui::Rect rect, float open, ui::Color32 tone) {
  const float a = open * std::numbers::pi_v<float> / 2.0f;
  const ui::Pos2 c = rect.center();
  auto at = [&](float x, float y) {
    return ui::Pos2{c.x + x * std::cos(a) - y * std::sin(a),
                    c.y + x * std::sin(a) + y * std::cos(a)};
  };
  ui.painter().line({at(-2.5f, -5.0f), at(2.5f, 0.0f), at(-2.5f, 5.0f)}, {1.6f, tone});
}

// "Daha fazla ayar": opening it brings the section and the end button
// under it into view (its top goes into `bring_into_view`).
void more_settings(ui::Ui& ui, const AppView& app, const HostSessionInfo& s, AppActions& actions,
                   std::optional<float>& bring_into_view) {
  const Palette& p = current_palette();
  // Its open state is the session's own: every session starts closed, also
  // the next one with the same supporter.
  const ui::Id id = session_more_settings_id(s.session_id);
  bool open = ui.ctx().data_get<bool>(id).value_or(false);
  const ui::Color32 tone = p.text_secondary;
  const float w = ui.available_width();
  const auto header = ui.allocate_ui_with_layout(
      {w, 24.0f}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& row) {
        row.set_min_size({w, 24.0f});
        row.spacing_mut().item_spacing.x = 6.0f;
        const auto [rect, resp] = row.allocate_exact_size({16.0f, 16.0f}, ui::Sense::hover());
        (void)resp;
        paint_chevron(row, rect, row.ctx().animate_bool(id, open), tone);
        row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
          if (!open && app.audio_switches[1] && !app.microphone_unavailable) {
            pill_badge(right, icons::mic, tr("Mikrofon açık"), p.success);
          }
          right.with_layout(ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& rest) {
            rest.add(ui::Label(ui::RichText(std::string(tr("Daha fazla ayar")))
                                   .with_font(inter_semibold(13.0f))
                                   .with_color(tone))
                         .truncate());
          });
        });
      });
  const ui::Response click =
      ui.interact(header.response.rect, id.with("header"), ui::Sense::click_only());
  click.widget_info([&] {
    ui::WidgetInfo info;
    info.type = ui::WidgetType::Checkbox;
    info.label = std::string(tr("Daha fazla ayar"));
    info.selected = open;
    return info;
  });
  bool opened = false;
  if (click.clicked()) {
    open = !open;
    ui.ctx().data_insert(id, open);
    opened = open;
  }
  if (keep_in_view(ui.ctx(), "host_banner_bring_into_view", "section", opened) && open) {
    const float top = header.response.rect.min.y;
    bring_into_view = std::min(bring_into_view.value_or(top), top);
  }
  if (!open) {
    return;
  }
  ui::Frame::none()
      .with_fill(p.neutral_fill)
      .with_inner_margin({10.0f, 10.0f, 8.0f, 8.0f})
      .with_corner_radius(ui::CornerRadius(10.0f))
      .show(ui, [&](ui::Ui& f) {
        f.set_min_width(f.available_width());
        f.spacing_mut().item_spacing.y = 8.0f;
        unattended_grant_row(f, app, s, actions);
        printable_files_list(
            f, {app.print_listing_available, app.printable_files, app.print_status}, actions);
        audio_sources(f, app, actions);
      });
}

// Whether this frame is the first of the session in which `key` applies
// (again): the frames it applies keep the session's id under the key.
bool starts_applying(ui::Context& ctx, std::string_view key, const std::string& session,
                     bool applies) {
  const ui::Id id = ui::Id::new_("host_banner_applies").with(key);
  const std::string now = applies ? session : std::string();
  if (ctx.data_get<std::string>(id).value_or(std::string()) == now) {
    return false;
  }
  ctx.data_insert(id, now);
  return applies;
}

// A notice that must be seen while it applies, in a tinted frame of its
// colour with its icon, wrapping in the card's width. Its rectangle when
// the whole frame lies inside the visible part of the column; in the frame
// it starts applying its top goes into `bring_into_view` (the card then
// scrolls it into view).
std::optional<ui::Rect> must_see_notice(ui::Ui& ui, const HostSessionInfo& s, std::string_view key,
                                        Icon icon, ui::Color32 colour, std::string_view text,
                                        std::optional<float>& bring_into_view) {
  const auto frame = tinted_frame(ui, colour, [&](ui::Ui& f) {
    f.set_min_width(f.available_width());
    ControlRow row;
    row.icon = icon;
    row.icon_color = colour;
    row.lines = {{std::string(text), inter(13.0f), colour}};
    row.min_height = 18.0f;
    control_row(f, row, {});
  });
  const ui::Rect rect = frame.response.rect;
  if (keep_in_view(ui.ctx(), "host_banner_bring_into_view", key,
                   starts_applying(ui.ctx(), key, s.session_id, true))) {
    bring_into_view = std::min(bring_into_view.value_or(rect.min.y), rect.min.y);
  }
  if (!ui.clip_rect().contains_rect(rect) || rect.width() <= 0.0f || rect.height() <= 0.0f) {
    return std::nullopt;
  }
  return rect;
}

// The agent's notice while the session runs, in the accent colour with its
// close button; brought into view as a must-see notice is (a new text is a
// new notice). Its rectangle as must_see_notice gives it.
std::optional<ui::Rect> session_agent_notice(ui::Ui& ui, const HostSessionInfo& s,
                                             const std::string& key,
                                             std::optional<float>& bring_into_view) {
  const auto drawn = ui.vertical([&](ui::Ui& v) {
    v.set_min_width(v.available_width());
    if (closable_notice_frame(v, icons::alert, host_accent(), i18n::tr_composite(key))) {
      dismiss_notice(v.ctx(), key);
      v.ctx().request_repaint();
    }
  });
  const ui::Rect rect = drawn.response.rect;
  if (keep_in_view(ui.ctx(), "host_banner_bring_into_view", "agent_notice",
                   starts_applying(ui.ctx(), "agent_notice", s.session_id + "\n" + key, true))) {
    bring_into_view = std::min(bring_into_view.value_or(rect.min.y), rect.min.y);
  }
  if (!ui.clip_rect().contains_rect(rect) || rect.width() <= 0.0f || rect.height() <= 0.0f) {
    return std::nullopt;
  }
  return rect;
}

BannerNotices banner(ui::Ui& ui, const AppView& app, const HostSessionInfo& s, AppActions& actions,
                     std::optional<float>& bring_into_view, ui::Rect& end_button) {
  const Palette& p = current_palette();
  BannerNotices notices;
  ui.spacing_mut().item_spacing.y = 8.0f;
  ui.horizontal([&](ui::Ui& row) {
    pulsing_status_dot(row, p.success, true);
    // The verdict keeps its label while the name keeps some room (the name
    // then gives way, cut with its whole text on hover), so the pill does
    // not change as the column narrows by its scroll bar.
    const std::string name = session_peer_name(s);
    const float name_width =
        row.painter().layout_no_wrap(name, inter_semibold(14.0f), p.text)->size().x;
    trust_verdict_badge(row, s.key_verdict, std::min(name_width, kNameRoom));
    row.add(ui::Label(ui::RichText(name).with_font(inter_semibold(14.0f)).with_color(p.text))
                .truncate());
  });
  ui.add(ui::Label(ui::RichText(std::string(sharing_line(s.granted))).with_color(p.text_muted)));
  status_line(ui, app, s, actions);
  if (s.restart_dropped) {
    const ui::Color32 accent = host_accent();
    tinted_frame(ui, accent, [&](ui::Ui& f) {
      f.set_min_width(f.available_width());
      f.add(ui::Label(ui::RichText(std::string(tr(
                                       "Yeniden başlatma izni verilemedi: Yönetici pencereleri "
                                       "hizmeti yanıt vermedi. Bu bağlantıda destekçi bilgisayarı "
                                       "yeniden başlatamaz.")))
                          .with_color(accent))
                .wrap_mode(ui::TextWrapMode::Wrap));
    });
  }
  ui.add_space(2.0f);
  for (const BannerRow& row : banner_rows(s.granted, s.paused, app.enrolling, s.withheld)) {
    bool on = row.on;
    if (right_switch_row(ui, group_icon(row.group.icon), tr(row.group.label), on, row.enabled)) {
      for (auto& c : switch_banner_row(row, s.peer_id, s.paused, on)) {
        actions.emplace_back(std::move(c));
      }
    }
  }
  const SessionNotices due = session_notices(ui.ctx(), app);
  if (due.notice) {
    notices.notice = session_agent_notice(ui, s, *due.notice, bring_into_view);
  } else {
    starts_applying(ui.ctx(), "agent_notice", s.session_id, false);
  }
  if (due.recording) {
    notices.recording = must_see_notice(ui, s, "recording", icons::record, host_rose(),
                                        tr("Bu oturum destek veren kişi tarafından kaydediliyor."),
                                        bring_into_view);
  } else {
    starts_applying(ui.ctx(), "recording", s.session_id, false);
  }
  if (due.microphone) {
    notices.microphone =
        must_see_notice(ui, s, "microphone", icons::mic, p.success,
                        tr("Mikrofonunuz açık: destekçi sizi duyabilir."), bring_into_view);
  } else {
    starts_applying(ui.ctx(), "microphone", s.session_id, false);
  }
  more_settings(ui, app, s, actions, bring_into_view);
  ui.add_space(4.0f);
  const bool end_on = end_session_enabled(app.enrolling);
  ui.vertical_centered([&](ui::Ui& col) {
    col.with_layout(ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& j) {
      const ui::Response end = theme_button(j, icons::stop, tr("Oturumu bitir"), ButtonTone::Danger,
                                            end_on, kMediumButton, 32.0f);
      end_button = end.rect;
      if (end.clicked() && end_on) {
        actions.emplace_back(action::StopHostSession{});
      }
    });
    col.add(ui::Label(ui::RichText(elapsed_text(app.server_time, s.started_at))
                          .with_font(inter(13.0f))
                          .with_color(p.link)));
  });
  return notices;
}

}  // namespace

std::string session_peer_name(const HostSessionInfo& s) {
  return local_stores::guest_peer_display_name(s.peer_id, s.peer_name);
}

BannerNotices host_session_card(ui::Ui& ui, const AppView& app, AppActions& actions) {
  if (!app.host_session) {
    return {};
  }
  const Palette& p = current_palette();
  ui.add_space(10.0f);
  BannerNotices notices;
  std::optional<float> bring_into_view;
  ui::Rect end_button = ui::Rect::nothing();
  const auto drawn =
      ui::Frame::none()
          .with_fill(p.surface)
          .with_stroke(
              {1.0f, at_alpha(p.dark ? detail::hex(0x1B603F) : detail::hex(0x004E1F), 115)})
          .with_corner_radius(ui::CornerRadius(12.0f))
          .with_inner_margin(ui::Margin::same(14.0f))
          .show(ui, [&](ui::Ui& card) {
            card.set_min_width(card.available_width());
            notices = banner(card, app, *app.host_session, actions, bring_into_view, end_button);
          });
  // A new session's card comes into view, and so does a notice that
  // starts applying, each with what follows it down to the end button: as
  // much of it as the column shows, from its top. Where that is taller
  // than the column (the open section with its list), "Oturumu bitir"
  // stays in view and the span is shown up from it.
  const ui::Rect card = drawn.response.rect;
  if (keep_in_view(ui.ctx(), "host_banner_bring_into_view", "card",
                   starts_applying(ui.ctx(), "card", app.host_session->session_id, true))) {
    bring_into_view = card.min.y;
  }
  if (bring_into_view) {
    const float shown = ui.clip_rect().height();
    float top = *bring_into_view;
    float bottom = std::min(card.max.y, top + shown);
    if (end_button.is_positive() && end_button.max.y > bottom) {
      bottom = end_button.max.y;
      top = bottom - shown;
    }
    ui.scroll_to_rect(ui::Rect::from_min_max({card.min.x, top}, {card.max.x, bottom}));
  }
  // "Oturumu bitir" stays on screen as the card grows below it (a listing
  // or a sound source that comes later): when it was in view in the last
  // frame and the person did not scroll in this one (no wheel, no pointer
  // held), it is brought back. The column's scroll range follows its
  // content a frame late, so one step may fall short of a large growth:
  // the button is kept until it is whole in view again or the person
  // scrolls.
  const ui::Id kept = ui::Id::new_("host_banner_end_in_view");
  const bool in_view = ui.clip_rect().contains_rect(end_button);
  const auto& in = ui.ctx().input();
  const bool scrolling = in.scroll_delta.y != 0.0f || in.pointer_any_down();
  const bool bring_back =
      !bring_into_view && !in_view && !scrolling && ui.ctx().data_get<bool>(kept).value_or(false);
  if (bring_back) {
    ui.scroll_to_rect(end_button);
  }
  ui.ctx().data_insert(kept, in_view || bring_back);
  return notices;
}

}  // namespace ostrel::client_ui::host
