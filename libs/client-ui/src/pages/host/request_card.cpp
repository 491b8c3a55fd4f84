/*
 * Draws one card for each pending connection request and collects the user's answer.
 * incoming_request_cards drops the choices of requests that are gone, then draws the cards; each
 * body loads its choice through chosen_codes, lets the switches change it, stores it again and
 * only then decides whether accepting is possible. RequestChoices, owned by the caller, carries
 * the chosen rights and the "Hep İzin Ver" switch from frame to frame by request id. The
 * application state is only read: answers, display and sound changes leave as entries in the
 * action list.
 */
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

// Takes the first UTF-8 character, not the first byte, for the avatar. The lead byte gives the
// length: "Ş" starts with 0xC5, which lies between 0xC0 and 0xE0, so two bytes are taken. An empty
// name gives "?".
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
  // A name cut off in the middle of a character is shorter than its lead byte announces; the
  // smaller length is used.
  return std::string(name.substr(0, std::min(n, name.size())));
}

void card_header(ui::Ui& ui, const AppView& app, const IncomingRequest& r) {
  const Palette& p = current_palette();
  const ui::Color32 accent = host_accent();
  const std::string name = request_display_name(r);
  // Only a guest who sent a name gets the subtitle saying that the name is unverified. A guest
  // without one is shown under a generic label, so there is no name to warn about.
  const bool named_guest = is_guest_request(r) && !r.caller_name.empty();
  const std::string_view subtitle = tr(named_guest ? "Misafir · Bilgisayar Adı Doğrulanmadı"
                                                   : "Bu bilgisayara bağlanmak istiyor");
  const std::string time_left = request_time_left(r.expires_at, app.server_time);
  // The chip keeps its width at the right end; the name (on up to two
  // lines, then cut with an ellipsis and shown whole on hover) and the
  // subtitle (wrapping) take what the avatar and the chip leave, so nothing
  // lies over them.
  const float gap = 10.0f;
  // Must match the chip drawn at the end of the row: the text in the same font, the 11-point
  // clock, and 5 and 16 points for the gap and the padding. If the chip changes and this sum does
  // not, the name block gets the wrong width.
  const float chip_w =
      ui.painter().layout_no_wrap(time_left, inter(11.5f), accent)->size().x + 11.0f + 5.0f + 16.0f;
  const float w = ui.available_width();
  // Example: a row of 340 points with a chip of 80 leaves 340 - 38 - 80 - 30 = 192 for the text.
  // In a very narrow card the result could turn negative, so it stops at 24.
  const float text_w = std::max(w - 38.0f - chip_w - 3.0f * gap, 24.0f);
  ui::LayoutJob name_job;
  name_job.append(name, 0.0f, ui::TextFormat::simple(inter_semibold(15.0f), p.text));
  name_job.wrap.max_width = text_w;
  name_job.wrap.max_rows = 2;
  const auto name_g = ui::WidgetText(std::move(name_job))
                          .into_galley(ui, ui::TextWrapMode::Wrap, text_w, ui::TextStyle::body());
  const auto sub_g =
      ui::WidgetText(
          ui::RichText(std::string(subtitle)).with_font(inter(11.5f)).with_color(p.text_muted))
          .into_galley(ui, ui::TextWrapMode::Wrap, text_w, ui::TextStyle::body());
  // The 1 is the item spacing set for the text column below; both must change together. The row is
  // at least as high as the 38-point avatar and grows with a wrapped name or subtitle.
  const float text_h = name_g->size().y + 1.0f + sub_g->size().y;
  const float h = std::max(38.0f, std::ceil(text_h));
  ui.allocate_ui_with_layout(
      {w, h}, ui::Layout::left_to_right(ui::Align::Center), [&](ui::Ui& row) {
        row.set_min_size({w, h});
        row.spacing_mut().item_spacing.x = gap;
        auto [rect, resp] = row.allocate_exact_size({38.0f, 38.0f}, ui::Sense::hover());
        (void)resp;
        const float phase = pulse_phase(row.ctx().input().time, 2.0f);
        // The outer ring's alpha moves with the phase, from 18 at phase 0 to 40 at phase 1.
        const auto halo = static_cast<std::uint8_t>(18.0f + 22.0f * phase);
        row.painter().circle_filled(rect.center(), 19.0f, at_alpha(accent, halo));
        row.painter().circle_filled(rect.center(), 15.5f, at_alpha(accent, 46));
        row.painter().text(rect.center(), ui::Align2::center_center(), first_character(name),
                           inter_semibold(13.0f), accent);
        row.allocate_ui_with_layout({text_w, text_h}, ui::Layout::top_down(ui::Align::Min),
                                    [&](ui::Ui& col) {
                                      col.spacing_mut().item_spacing.y = 1.0f;
                                      col.set_min_width(text_w);
                                      col.add(ui::Label(name_g));
                                      col.add(ui::Label(sub_g));
                                    });
        row.with_layout(ui::Layout::right_to_left(ui::Align::Center), [&](ui::Ui& right) {
          outlined_chip(right, ChipIcon{icons::clock, 11.0f}, time_left, inter(11.5f), accent,
                        ui::Sense::hover())
              .on_hover_text(tr("Kalan süre"));
        });
      });
  // Asks for a new frame after 50 ms, so that the halo keeps pulsing and the remaining time is
  // redrawn without any input.
  ui.ctx().request_repaint_after(0.05);
}

void view_only_line(ui::Ui& ui) {
  const Palette& p = current_palette();
  ControlRow row;
  row.icon = icons::eye;
  row.icon_size = 14.0f;
  row.icon_color = host_on_blue();
  row.lines = {{std::string(tr("Yalnızca ekranı görmek istiyor")), inter(12.5f), p.link}};
  row.info_hover = tr("Klavye, fare, pano ve dosyalara erişemez.");
  row.info_color = p.text_muted;
  row.min_height = 18.0f;
  // The row has no control: the width stays 0 and an empty function is passed.
  control_row(ui, row, {});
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
  // Display id 0 stands for the main display. A selected id that is no longer in the list also
  // keeps this text, since no entry replaces it.
  std::string current = std::string(tr("Ana ekran"));
  for (const DisplayInfo& d : app.displays) {
    if (d.id == app.selected_display && app.selected_display != 0) {
      current = display_label(d);
    }
  }
  // Optional because 0 is a valid pick (the main display) and must differ from "nothing clicked".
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
  // Clicking the entry that is already selected sends no action.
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
    // The line is painted 6 points above the cursor, in the gap under the header, and takes no
    // space, so the rows below do not move.
    const ui::Rect line = ui::Rect::from_min_size({ui.min_rect().min.x, ui.cursor().min.y - 6.0f},
                                                  {ui.available_width(), 1.0f});
    ui.painter().rect_filled(line, ui::CornerRadius(0.0f), p.border);
  }
  // Creates the stored choice on the first frame of a request. From here on the local copy is the
  // one that counts: the switches change it, and the notices and the accept button below use it in
  // the same frame.
  std::vector<std::uint8_t> choice = chosen_codes(choices, r, app, true);
  // Only a request for exactly code 0 gets the line; with any further right the rows below speak
  // for themselves.
  if (r.capabilities == std::vector<std::uint8_t>{0}) {
    view_only_line(ui);
  }
  // The rights groups; restart_device has its row as every other right.
  for (const RightGroup& g : shown_right_groups(r.capabilities)) {
    // A group shows as on as soon as one of its codes is chosen, even if the others are not.
    bool on = std::any_of(g.codes.begin(), g.codes.end(),
                          [&](std::uint8_t c) { return contains(choice, c); });
    std::string_view warning;
    // The first code 6 or 7 in the group supplies the warning; groups without either have none.
    for (std::uint8_t c : g.codes) {
      if (c == 6 || c == 7) {
        warning = tr(right_description(c));
        break;
      }
    }
    // A restart cannot be granted while no privileged host runs here: the
    // row says so instead of offering a switch that the approval drops.
    const bool unavailable = g.codes == std::vector<std::uint8_t>{8} && !app.restart_available;
    if (unavailable) {
      // The row needs a variable to bind to. This one is thrown away, and `continue` skips
      // switch_group, so the row cannot change the choice.
      bool off = false;
      right_switch_row(ui, group_icon(g.icon), tr(g.label), off, false, {},
                       tr("Kullanılamıyor: İzinler → Yönetici pencereleri hizmeti kurulu ve "
                          "güncel olmalı."));
      continue;
    }
    if (right_switch_row(ui, group_icon(g.icon), tr(g.label), on, true, warning)) {
      choice = switch_group(choice, g, on);
    }
  }
  // Stored after all group rows, so a switch flipped in this frame is kept for the next one.
  choices.capabilities[r.request_id] = choice;
  // The computer's sound, offered with the screen: the switch keeps its
  // width, the label and its hint wrap beside it.
  if (contains(choice, 0)) {
    // A copy, since the state is read-only here. The switch flips the copy, so the action carries
    // the new value, and the row follows once the state reports it.
    bool sound = app.audio_switches[0];
    ControlRow row;
    row.icon = sound ? icons::volume : icons::volume_off;
    row.icon_color = sound ? host_on_blue() : p.text_muted;
    row.lines = {{std::string(tr("Bilgisayarın sesi")), inter_semibold(13.0f), p.text},
                 {std::string(tr("Kapalıysa yalnızca ekran paylaşılır, bilgisayarınızın sesi "
                                 "gönderilmez.")),
                  inter(11.5f), p.text_secondary}};
    row.control_width = kSwitchWidth;
    control_row(ui, row, [&](ui::Ui& right) {
      if (labelled_switch(right, tr("Bilgisayarın sesi"), sound, true)) {
        actions.emplace_back(action::SetAudioSwitch{0, sound});
      }
    });
  }
  // "Hep İzin Ver" when the request has a grant subject (an account
  // supporter, or a guest with a usable supporter key).
  if (r.grant_subject) {
    // operator[] adds the entry as false on first use, so the switch starts off. It writes
    // straight into the stored choices, which is why its result is ignored: no action is sent
    // until the request is accepted.
    bool& always = choices.always_allow[r.request_id];
    ControlRow row;
    row.icon = icons::user_check;
    row.icon_color = p.text_muted;
    row.lines = {{std::string(tr("Hep İzin Ver")), inter(13.0f), p.text}};
    row.text_hover =
        tr("Bu kişi sonraki bağlantılarında onay beklemeden bağlanır; Ayarlar › Otomatik İzinler "
           "sekmesinden kaldırabilirsiniz.");
    row.control_width = kSwitchWidth;
    control_row(ui, row,
                [&](ui::Ui& right) { labelled_switch(right, tr("Hep İzin Ver"), always, true); });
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
  // permission_notice draws its frame and reports the click in one call, so it has to stand last:
  // the two tests before it decide whether the notice appears at all. Switching the right off
  // above removes the notice in the same frame.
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
  // While a session runs its card shows the agent's notice (set during
  // the session, about it); a request waiting meanwhile does not repeat it.
  if (app.agent_notice && !app.host_session) {
    accent_notice(ui, i18n::tr_composite(*app.agent_notice));
  }
  ui.add_space(2.0f);
  const bool accept_on = card_accept_enabled(app, r, choice);
  // Refusing needs less than accepting: it stays possible after the request has expired, during a
  // running session and with an invalid choice. Only an enrolment in progress blocks it.
  const bool refuse_on = !app.enrolling;
  ui.vertical_centered([&](ui::Ui& col) {
    col.spacing_mut().item_spacing.y = 6.0f;
    col.with_layout(ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& j) {
      if (theme_button(j, icons::check, tr("Kabul Et"), ButtonTone::Positive, accept_on,
                       kMediumButton, 32.0f)
              .clicked() &&
          accept_on) {
        // The codes are sent in ascending order whatever the order of switching: {3, 0, 1} goes
        // out as {0, 1, 3}. A copy is sorted, so the stored choice keeps its order.
        std::vector<std::uint8_t> sorted = choice;
        std::sort(sorted.begin(), sorted.end());
        // For a request without a grant subject no switch was drawn; operator[] then yields false,
        // so the answer carries no standing permission.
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

// Gives the default choice until one is stored, and stores that default only with `create`, so a
// caller can ask without leaving an entry. A stored choice is fitted to the codes grantable now on
// every call, because `restart_available` can change while the request waits.
std::vector<std::uint8_t> chosen_codes(RequestChoices& choices, const IncomingRequest& r,
                                       const AppView& app, bool create) {
  const std::vector<std::uint8_t> grantable =
      grantable_codes(r.capabilities, app.restart_available);
  auto it = choices.capabilities.find(r.request_id);
  if (it == choices.capabilities.end()) {
    std::vector<std::uint8_t> first = default_choice(grantable);
    if (create) {
      choices.capabilities.emplace(r.request_id, first);
    }
    return first;
  }
  return normalised_choice(it->second, grantable);
}

// Drops both maps' entries for ids that are no longer pending; without it they would grow with
// every request. An expired request keeps its choices for as long as the state still lists it.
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
  // Tested before the subtraction: the values are unsigned, and a passed expiry would wrap to a
  // huge remaining time.
  if (now >= expires_at) {
    return supporter::countdown_label(expires_at, now);
  }
  const std::uint64_t left = expires_at - now;
  char buf[32];
  // Minutes are not split into hours: 125 seconds give "2:05" and 3725 give "62:05". Even the
  // largest 64-bit value fits the buffer.
  std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(left / 60),
                static_cast<unsigned long long>(left % 60));
  return buf;
}

// All conditions must hold together. The expiry test is strict, so accepting ends in the same
// second in which request_time_left switches to the expired label.
bool card_accept_enabled(const AppView& app, const IncomingRequest& r,
                         const std::vector<std::uint8_t>& choice) {
  return supporter::capabilities_valid(choice) && app.server_time < r.expires_at &&
         device_ready(app) && !app.host_session && !app.enrolling;
}

void incoming_request_cards(ui::Ui& ui, const AppView& app, RequestChoices& choices,
                            AppActions& actions) {
  // Runs before the cards, so the loop below starts from the choices of pending requests only.
  forget_answered_choices(choices, app);
  const Palette& p = current_palette();
  // The requests whose card was drawn before: a new one scrolls into view,
  // so that its answer buttons are on screen without scrolling.
  const ui::Id seen_id = ui::Id::new_("host_request_cards_seen");
  std::vector<std::string> seen =
      ui.ctx().data_get<std::vector<std::string>>(seen_id).value_or(std::vector<std::string>{});
  std::vector<std::string> pending;
  for (const IncomingRequest& r : app.pending_requests) {
    ui.add_space(10.0f);
    pending.push_back(r.request_id);
    // The request id scopes the widgets' ids, so a card keeps its widget state when an earlier
    // request disappears and the cards move up.
    ui.push_id(r.request_id, [&](ui::Ui& scope) {
      const auto drawn =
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
      // True only in the first frame that shows this request, as `seen` still holds the list of
      // the frame before. keep_in_view stretches that single frame into half a second of
      // scrolling.
      const bool first = std::find(seen.begin(), seen.end(), r.request_id) == seen.end();
      if (keep_in_view(scope.ctx(), "host_request_card_into_view", r.request_id, first)) {
        scope.scroll_to_rect(drawn.response.rect);
      }
    });
  }
  // Replaced after the loop, so that every card is compared with the old list. Requests that are
  // gone drop out, and an id that comes back later counts as new and scrolls into view again.
  if (pending != seen) {
    ui.ctx().data_insert(seen_id, std::move(pending));
  }
}

}  // namespace ostrel::client_ui::host
