/*
 * Shows one incoming connection request at a time in an always-on-top window and turns clicks into
 * actions for the caller. Each pass, incoming_request_window first brings the per-request records
 * in line with the pending list, then picks the longest-waiting request that is due, and lets
 * request_window_body draw it. IncomingRequestUiState carries everything between passes: when ids
 * were first seen, which were answered or dismissed, the confirmation progress and the measured
 * height. Two clocks are in use: the UI clock for waits and animation, server time for expiry.
 */
#include "ostrel/client_ui/windows/prompts/request_window.hpp"

#include <algorithm>
#include <cmath>

#include "../../pages/host/host_widgets.hpp"
#include "ostrel/client_ui/pages/supporter/saved_rows.hpp"
#include "ostrel/client_ui/theme/buttons.hpp"
#include "ostrel/client_ui/theme/fonts.hpp"
#include "ostrel/client_ui/theme/palette.hpp"
#include "ostrel/client_ui/theme/pills.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/windows/prompts/prompt_place.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/containers.hpp"

namespace ostrel::client_ui::host {

namespace {

using i18n::tr;

// Seconds a request must have been pending before it may be shown; one withdrawn sooner never
// opens the window.
constexpr double kSettle = 0.4;
constexpr float kWidth = 460.0f;
// The frame's inner margin above and below the content.
constexpr float kFrameMargin = 10.0f;

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The three texts are translation keys, looked up here. Callers make sure that at least one flag
// is set, since with neither the read-only text would come back.
std::string_view read_write_label(bool read, bool write, std::string_view both,
                                  std::string_view write_only, std::string_view read_only) {
  if (read && write) {
    return tr(both);
  }
  return tr(write ? write_only : read_only);
}

// Lets the summary wrap only between items: the space after a comma stays ordinary, while a space
// inside an item becomes a no-break space (U+00A0, two bytes in UTF-8). "Ekran, Dosya okuma" can
// thus break after the comma but not inside "Dosya okuma". Going byte by byte is fine, because no
// byte of a multi-byte UTF-8 character equals a space or a comma.
std::string no_break_items(std::string_view asked) {
  std::string out;
  for (std::size_t i = 0; i < asked.size();) {
    if (asked.compare(i, 2, ", ") == 0) {
      out += ", ";
      i += 2;
    } else if (asked[i] == ' ') {
      out += "\xC2\xA0";
      ++i;
    } else {
      out += asked[i++];
    }
  }
  return out;
}

// The states that keep the accept button on although the request is not Ready; click_accept then
// decides what the click does.
bool shows_notice(AcceptReadiness r) {
  return r == AcceptReadiness::AnsweredNotice || r == AcceptReadiness::PermissionNotice ||
         r == AcceptReadiness::DeviceNotReady || r == AcceptReadiness::InvalidChoice;
}

}  // namespace

// Builds the one-line summary from two lists: r.capabilities, what the caller asks for, selects
// the sentence, and choice, what would be granted, fills in the items. With capabilities {0, 4,
// 5}, the same choice and sound off, the items are "Ekran, Dosya okuma/yazma".
std::string request_summary(const IncomingRequest& r, const std::vector<std::uint8_t>& choice,
                            bool computer_sound) {
  std::vector<std::string_view> items;
  if (contains(choice, 0)) {
    items.push_back(tr("Ekran"));
  }
  if (contains(choice, 1)) {
    items.push_back(tr("Klavye/fare"));
  }
  // Reading and writing merge into one item: 4 reads and 5 writes files, and below 2 reads and 3
  // writes the clipboard.
  if (contains(choice, 4) || contains(choice, 5)) {
    items.push_back(read_write_label(contains(choice, 4), contains(choice, 5), "Dosya okuma/yazma",
                                     "Dosya yazma", "Dosya okuma"));
  }
  if (contains(choice, 2) || contains(choice, 3)) {
    items.push_back(read_write_label(contains(choice, 2), contains(choice, 3), "Pano okuma/yazma",
                                     "Pano yazma", "Pano okuma"));
  }
  if (contains(choice, 6)) {
    items.push_back(tr("Terminal"));
  }
  if (contains(choice, 7)) {
    items.push_back(tr("Port Yönlendirme"));
  }
  if (contains(choice, 8)) {
    items.push_back(tr("Yeniden başlatma"));
  }
  if (computer_sound && contains(r.capabilities, 0)) {
    items.push_back(tr("Bilgisayar sesi"));
  }
  std::string asked;
  for (std::string_view item : items) {
    if (!asked.empty()) {
      asked += ", ";
    }
    asked += item;
  }
  asked = no_break_items(asked);
  std::string line;
  // The order matters: a request without code 0 must be told first that the screen is not shared.
  // A request for exactly {0} gets its fixed sentence whatever the choice, and the last branch
  // covers an empty item list.
  if (!contains(r.capabilities, 0)) {
    line = i18n::interpolate_placeholders(
        tr("Yalnızca dosya aktarımı — ekranınız paylaşılmayacak · {asked}"), {{"asked", asked}});
  } else if (r.capabilities == std::vector<std::uint8_t>{0}) {
    line = std::string(tr("Yalnızca ekranı görmek istiyor")) + " · " +
           std::string(tr("Klavye, fare, pano ve dosyalara erişemez."));
  } else if (!asked.empty()) {
    line = i18n::interpolate_placeholders(tr("Bağlanmak istiyor · {asked}"), {{"asked", asked}});
  } else {
    line = tr("Bu bilgisayara bağlanmak istiyor");
  }
  // Wraps whichever sentence was chosen. Without a caller name there is nothing to call
  // unverified, so the prefix is left out.
  if (is_guest_request(r) && !r.caller_name.empty()) {
    line =
        i18n::interpolate_placeholders(tr("Misafir, ad doğrulanmadı · {line}"), {{"line", line}});
  }
  return line;
}

// Has to run before displayed_request, which skips ids that have no first_seen entry. Dropping ids
// that left the pending list keeps the records from growing, and an id that returns later is
// treated as new: it settles again and can be answered again.
void track_pending_requests(IncomingRequestUiState& s, const AppView& app, double now) {
  auto pending = [&](const std::string& id) {
    return std::any_of(app.pending_requests.begin(), app.pending_requests.end(),
                       [&](const IncomingRequest& r) { return r.request_id == id; });
  };
  std::erase_if(s.first_seen, [&](const auto& kv) { return !pending(kv.first); });
  std::erase_if(s.answered, [&](const auto& id) { return !pending(id); });
  std::erase_if(s.dismissed, [&](const auto& id) { return !pending(id); });
  for (const IncomingRequest& r : app.pending_requests) {
    // try_emplace leaves an existing time alone; overwriting it each pass would keep the request
    // from ever settling.
    s.first_seen.try_emplace(r.request_id, now);
  }
}

// Returns the request seen first among those that have settled, not expired and not been
// dismissed, or null if there is none. An answered request still counts until it leaves the
// pending list. The pointer leads into app.pending_requests and is valid only while that list is
// unchanged. others, if given, receives how many more are due: 2 when three are.
const IncomingRequest* displayed_request(const IncomingRequestUiState& s, const AppView& app,
                                         double now, std::size_t* others) {
  std::vector<std::pair<double, const IncomingRequest*>> due;
  for (const IncomingRequest& r : app.pending_requests) {
    const auto it = s.first_seen.find(r.request_id);
    if (it == s.first_seen.end() || now - it->second < kSettle || app.server_time >= r.expires_at ||
        s.dismissed.contains(r.request_id)) {
      continue;
    }
    due.emplace_back(it->second, &r);
  }
  // Requests first seen in the same pass share a time; the stable sort keeps them in list order,
  // so the window does not jump between them.
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (others != nullptr) {
    *others = due.empty() ? 0 : due.size() - 1;
  }
  return due.empty() ? nullptr : due.front().second;
}

void request_window_body(ui::Ui& ui, IncomingRequestUiState& s, const AppView& app,
                         const RequestChoices& choices, bool remote_screen_open, double now,
                         AppActions& actions) {
  std::size_t others = 0;
  const IncomingRequest* shown = displayed_request(s, app, now, &others);
  if (shown == nullptr) {
    return;
  }
  const IncomingRequest& r = *shown;
  // Another request has taken the window's place: the one-second wait and the confirmation start
  // over, so clicks made for the previous request do not count towards this one.
  if (s.shown_id != r.request_id) {
    s.shown_id = r.request_id;
    s.shown_at = now;
    s.confirmation = Confirmation{};
  }
  const Palette& p = current_palette();
  // The wait lasts one second, so the elapsed seconds serve directly as the fraction of the arming
  // bar: 0.25 s after showing, a quarter of its width.
  const double progress = std::clamp(now - s.shown_at, 0.0, 1.0);
  const bool active = progress >= 1.0;
  // Of what is asked, only what this computer can grant now (no restart
  // without the privileged host).
  const std::vector<std::uint8_t> grantable =
      grantable_codes(r.capabilities, app.restart_available);
  std::vector<std::uint8_t> choice;
  // A stored choice is fitted to what is grantable now, as that may have changed since it was
  // stored. The resulting list feeds the summary, the permission check and the answer alike, so
  // what is displayed is what gets sent.
  if (const auto it = choices.capabilities.find(r.request_id); it != choices.capabilities.end()) {
    choice = normalised_choice(it->second, grantable);
  } else {
    choice = default_choice(grantable);
  }
  std::sort(choice.begin(), choice.end());
  AcceptInputs in;
  in.answered = s.answered.contains(r.request_id);
  in.agent_notice = app.agent_notice.has_value();
  in.now = app.server_time;
  in.expires_at = r.expires_at;
  in.enrolment_pending = app.enrolling;
  in.device_ready = device_ready(app);
  // Screen viewing needs screen recording (0), control accessibility (1).
  std::string missing;
  // Only chosen codes count: with choice {0} a missing accessibility permission is not mentioned.
  // With both chosen and both missing, the names are joined by a comma.
  for (std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}}) {
    if (contains(choice, code) && os_permission_missing(app, code)) {
      if (!missing.empty()) {
        missing += ", ";
      }
      missing += tr(code == 0 ? "Ekran Kaydı" : "Erişilebilirlik");
    }
  }
  in.permission_missing = !missing.empty();
  in.choice = choice;
  const AcceptReadiness readiness = accept_readiness(in);
  // confirmation_stage is given a copy, so asking for the stage while drawing leaves the stored
  // confirmation as it is.
  Confirmation probe = s.confirmation;
  const std::uint8_t stage = confirmation_stage(probe, remote_screen_open, now);

  ui.spacing_mut().item_spacing.y = 4.0f;
  const float top = ui.cursor().min.y;
  // Header: the status dot, then, from the right end, the time left and the
  // others waiting, and the name wrapping in what they leave.
  ui.horizontal_top([&](ui::Ui& row) {
    pulsing_status_dot(row, host_accent(), true);
    row.with_layout(ui::Layout::right_to_left(ui::Align::Min), [&](ui::Ui& right) {
      right.add(ui::Label(ui::RichText(supporter::countdown_label(r.expires_at, app.server_time))
                              .with_font(inter(12.0f))
                              .with_color(host_accent())));
      if (others > 0) {
        right.add(ui::Label(ui::RichText(i18n::tr_plural("+{n} istek", others, {{"n", others}}))
                                .with_color(p.text_muted)));
      }
      right.with_layout(ui::Layout::top_down(ui::Align::Min), [&](ui::Ui& left) {
        left.add(ui::Label(ui::RichText(request_display_name(r))
                               .with_font(inter_semibold(14.0f))
                               .with_color(p.text))
                     .wrap_mode(ui::TextWrapMode::Wrap));
      });
    });
  });
  // The summary, and "Göster" under it.
  ui.add(ui::Label(
      ui::RichText(request_summary(r, choice, app.audio_switches[0])).with_color(p.text_muted)));
  ui.horizontal([&](ui::Ui& row) {
    const ui::Response show = link_button(row, tr("Göster"), active);
    if (active && pointer_clicked(show)) {
      actions.emplace_back(action::ShowMainWindow{});
    }
  });
  // The computer's sound.
  if (contains(choice, 0)) {
    // A local copy, as app is read-only here: the switch flips the copy and the action carries the
    // new value.
    bool sound = app.audio_switches[0];
    if (right_switch_row(ui, sound ? icons::volume : icons::volume_off, tr("Bilgisayarın sesi"),
                         sound, active)) {
      actions.emplace_back(action::SetAudioSwitch{0, sound});
    }
  }
  // The notice, or the two-click hint.
  std::optional<std::string> notice;
  if (readiness == AcceptReadiness::AnsweredNotice) {
    // Relies on AnsweredNotice being returned only while app.agent_notice is set, which
    // accept_readiness learns through in.agent_notice.
    notice = i18n::tr_composite(*app.agent_notice);
  } else if (readiness == AcceptReadiness::PermissionNotice) {
    notice = i18n::interpolate_placeholders(
        tr("macOS izni eksik: {names}. Kabul et ana pencereyi açar."), {{"names", missing}});
  } else if (auto text = readiness_notice(readiness)) {
    notice = std::string(*text);
  }
  if (notice) {
    ui.add(ui::Label(ui::RichText(*notice).with_color(host_accent())));
  } else if (auto hint = confirmation_hint(stage)) {
    ui.add(ui::Label(ui::RichText(std::string(*hint)).with_color(host_accent())));
  }
  ui.add_space(2.0f);
  // The answers, in two equal columns.
  const bool accept_on =
      active && (shows_notice(readiness) || (readiness == AcceptReadiness::Ready && stage != 2));
  const bool refuse_on =
      active && readiness != AcceptReadiness::Answered && readiness != AcceptReadiness::Closed;
  const float half = (ui.available_width() - ui.spacing().item_spacing.x) / 2.0f;
  ui.horizontal([&](ui::Ui& row) {
    row.allocate_ui_with_layout(
        {half, 32.0f}, ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& col) {
          const ui::Response b = theme_button(col, icons::x, tr("Reddet"), ButtonTone::Danger,
                                              refuse_on, kMediumButton, 32.0f);
          if (refuse_on && pointer_clicked(b)) {
            actions.emplace_back(action::DeclineRequest{r.request_id});
            // Recorded at once, without waiting for the pending list to change, so the next pass
            // already reports the request as answered to accept_readiness.
            s.answered.insert(r.request_id);
          }
        });
    row.allocate_ui_with_layout(
        {half, 32.0f}, ui::Layout::top_down_justified(ui::Align::Center), [&](ui::Ui& col) {
          const ui::Response b =
              theme_button(col, icons::check, tr("Kabul Et"), ButtonTone::Positive, accept_on,
                           kMediumButton, 32.0f);
          if (!accept_on || !pointer_clicked(b)) {
            return;
          }
          // Here the stored confirmation itself is passed, so a click that does not yet accept can
          // be remembered for the next one. A result other than the two tested below sends no
          // action.
          const auto answer =
              click_accept(s.confirmation, readiness, remote_screen_open, s.shown_at, now);
          if (answer == kAnswerAccept) {
            actions.emplace_back(action::AnswerRequest{r.request_id, choice, false});
            s.answered.insert(r.request_id);
          } else if (answer == kAnswerShowMainWindow) {
            actions.emplace_back(action::ShowMainWindow{});
          }
        });
  });
  // The arming bar under the buttons during the first second.
  if (!active) {
    // Painted directly, so it adds nothing to the measured content. It starts 4 points below the
    // buttons and is 2 high, ending 6 points down, inside the 10-point bottom margin.
    const float left = ui.min_rect().min.x;
    const float width = ui.min_rect().width();
    const float y = ui.min_rect().max.y + 4.0f;
    ui.painter().rect_filled(
        ui::Rect::from_min_size({left, y}, {width * static_cast<float>(progress), 2.0f}),
        ui::CornerRadius(1.0f), at_alpha(host_on_blue(), 153));
  }
  // The window's height: the content and the frame's margins above and
  // below it (10 each), so the buttons and the arming bar stand clear of
  // the bottom edge.
  s.measured_height = ui.min_rect().max.y - top + 2.0f * kFrameMargin;
  // Asks again because a click in this pass may have changed the stage since probe was taken. The
  // short interval covers the arming bar and stage 2; otherwise half a second keeps the countdown
  // moving.
  Confirmation after = s.confirmation;
  const bool animating = !active || confirmation_stage(after, remote_screen_open, now) == 2;
  ui.ctx().request_repaint_after(animating ? 0.05 : 0.5);
}

// The same id on each pass keeps it one window; it also looks up that window's close requests.
ui::ViewportId request_window_id() {
  return ui::Id::new_("ostrel-incoming-request");
}

std::string request_window_title() {
  return title_case_label(tr("Gelen bağlantı isteği · ostrel"));
}

// Takes the state that must survive between passes and shows nothing when the place forbids it, a
// host session is running or no request is due.
void incoming_request_window(ui::Context& ctx, IncomingRequestUiState& s, const AppView& app,
                             const RequestChoices& choices, const RequestWindowPlace& place,
                             AppActions& actions) {
  const double now = ctx.input().time;
  track_pending_requests(s, app, now);
  if (!place.may_show || app.host_session || displayed_request(s, app, now) == nullptr) {
    // Clearing the id makes the body treat the next request as newly shown, so the wait runs again
    // even for the same one.
    s.shown_id.reset();
    s.confirmation = Confirmation{};
    // A window opened again starts at its first height and measures anew.
    s.measured_height.reset();
    s.applied_height = 150.0f;
    return;
  }
  const float height =
      s.measured_height ? std::clamp(std::ceil(*s.measured_height), 60.0f, 600.0f) : 150.0f;
  ui::Pos2 pos = prompt_position(place.monitor);
  // The main window, when given, wins over the monitor. One at x 100 and 1000 wide puts the prompt
  // at 100 + 270 = 370; one no wider than the prompt lends its left edge.
  if (place.main_window) {
    const ui::Rect m = *place.main_window;
    pos = {m.width() > kWidth ? m.min.x + std::round((m.width() - kWidth) / 2.0f) : m.min.x,
           m.min.y + 16.0f};
  }
  ui::ViewportBuilder b;
  b.with_title(request_window_title())
      .with_inner_size({kWidth, height})
      .with_position(pos)
      .with_window_level(ui::WindowLevel::AlwaysOnTop)
      .with_app_id("ostrel-client");
  b.resizable = false;
  b.maximize_button = false;
  const ui::ViewportId id = request_window_id();
  ctx.show_viewport_immediate(id, b, [&](ui::Context& c, ui::ViewportClass) {
    // Must come before the body: shown_id still names the request that was on screen when the
    // window was closed. Closing only dismisses it here and sends no answer; the body then moves
    // on to the next due request, if there is one.
    if (const auto info = c.viewport_info(id); info && info->close_requests > 0 && s.shown_id) {
      s.dismissed.insert(*s.shown_id);
    }
    // The request bar's frame: a 1-point outline in the accent at alpha 140.
    const Palette& p = current_palette();
    ui::CentralPanel()
        .frame(ui::Frame::none()
                   .with_fill(p.surface)
                   .with_stroke({1.0f, at_alpha(p.accent, 140)})
                   .with_inner_margin({14.0f, 14.0f, kFrameMargin, kFrameMargin}))
        .show(c, [&](ui::Ui& ui) {
          request_window_body(ui, s, app, choices, place.remote_screen_open, now, actions);
          // The window follows its content's height from the next frame on.
          if (s.measured_height) {
            const float want = std::clamp(std::ceil(*s.measured_height), 60.0f, 600.0f);
            // Sends a resize only when the whole-point height changes. A measured 150.4 becomes
            // 151, and further passes at that height send nothing.
            if (s.applied_height != want) {
              s.applied_height = want;
              c.send_viewport_cmd(ui::vc::InnerSize{{kWidth, want}});
              c.request_repaint();
            }
          }
        });
  });
}

}  // namespace ostrel::client_ui::host
