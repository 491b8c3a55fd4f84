#include "prompt_windows.hpp"

#include <algorithm>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/pages/host/device_trust.hpp"
#include "ostrel/client_ui/pages/host/grants_page.hpp"
#include "ostrel/client_ui/windows/prompts/key_prompt.hpp"
#include "ostrel/client_ui/windows/prompts/prompt_place.hpp"
#include "ostrel/ui/context.hpp"
#include "pages/panes/session_panes.hpp"
#include "session_windows.hpp"

namespace ostrel::client_ui {

bool remote_screen_open(const ViewerView& viewer) {
  return std::any_of(viewer.sessions.begin(), viewer.sessions.end(),
                     [](const auto& s) { return is_live_phase(s.phase) && !s.files_only; });
}

PromptWindowsState& prompt_windows_of(MainWindowState& window) {
  if (!window.prompt_windows) {
    window.prompt_windows = std::make_shared<PromptWindowsState>();
  }
  return *window.prompt_windows;
}

void draw_host_column_cards(ui::Ui& ui, WorkspaceFrame& frame) {
  PromptWindowsState& s = prompt_windows_of(frame.window);
  host::devkey_inline_notice(ui, frame.app, frame.actions);
  host::incoming_request_cards(ui, frame.app, s.choices, frame.actions);
  s.banner = host::host_session_card(ui, frame.app, frame.actions);
}

bool draw_host_settings_tab(ui::Ui& ui, SettingsTab tab, WorkspaceFrame& frame) {
  switch (tab) {
    case SettingsTab::Unattended:
      full_width_card(
          ui, [&](ui::Ui& card) { host::unattended_users_page(card, frame.app, frame.actions); });
      return true;
    case SettingsTab::Devices:
      host::device_trust_tab(ui, frame.app, frame.actions);
      return true;
    default:
      return false;
  }
}

NoticePlaces notice_places(host::SessionNotices wanted, const host::BannerNotices& card,
                           const std::optional<ui::ViewportInfo>& main, bool main_put_away) {
  auto in_card = [&](const std::optional<ui::Rect>& r) {
    return r && main && !main_put_away && host::rect_on_screen(*main, *r, host::notice_window_id());
  };
  NoticePlaces out;
  out.card_recording = wanted.recording && in_card(card.recording);
  out.card_microphone = wanted.microphone && in_card(card.microphone);
  out.card_notice = wanted.notice && in_card(card.notice);
  out.window = (wanted.recording && !out.card_recording) ||
               (wanted.microphone && !out.card_microphone) || (wanted.notice && !out.card_notice);
  return out;
}

bool prompts_may_show(const AppView& app) {
  return !app.pending_requests.empty() || app.power_request || app.key_prompt ||
         host::session_notices(app).any();
}

std::optional<ui::Rect> reported_monitor(const std::optional<ui::ViewportInfo>& main) {
  if (!main || !main->monitor_rect || main->monitor_scale.value_or(1.0f) <= 0.0f) {
    return std::nullopt;
  }
  return main->monitor_rect;
}

void show_prompt_windows(ui::Context& ctx, WindowsFrame& frame) {
  PromptWindowsState& s = prompt_windows_of(frame.window);
  const auto root = ctx.viewport_info(ui::root_viewport_id());
  // The request window shows when the main window cannot be expected to be
  // seen: hidden to the tray, minimised or without the keyboard focus.
  const bool main_out_of_view = frame.window.hidden_in_tray || frame.window.minimise_state != 0 ||
                                !root || !root->focused.value_or(false) ||
                                root->minimized.value_or(false);
  host::RequestWindowPlace place;
  if (root && root->outer_rect) {
    place.main_window = root->outer_rect;
  }
  place.monitor = frame.window.monitor_rect;
  place.may_show = main_out_of_view;
  place.remote_screen_open = remote_screen_open(frame.viewer);
  host::incoming_request_window(ctx, s.request, frame.app, s.choices, place, frame.actions);
  const ui::Pos2 prompt_at = host::prompt_position(frame.window.monitor_rect);
  host::devkey_warning_window(ctx, frame.app, frame.actions, prompt_at);
  host::power_request_window(ctx, s.power, frame.app, frame.actions, prompt_at);

  // The session's notices: in the card while it shows them on the screen,
  // else in their own window.
  const host::SessionNotices wanted = host::session_notices(ctx, frame.app);
  const host::BannerNotices card = std::exchange(s.banner, host::BannerNotices{});
  if (wanted.any()) {
    // Which windows (the program's and others') lie above which, from the
    // next frame; looked at four times a second, so another program's
    // window put over the card brings the notice window within a second.
    ctx.send_viewport_cmd_to(ui::root_viewport_id(), ui::vc::WatchWindowsAbove{});
    ctx.request_repaint_after(0.25);
  }
  // The frame the window manager puts round the main window, kept for the
  // notice window's first place (the main window may be minimised then).
  host::note_window_frame(ctx, root);
  const bool put_away = frame.window.hidden_in_tray || frame.window.minimise_state == 2;
  const NoticePlaces places = notice_places(wanted, card, root, put_away);
  if (places.window) {
    std::optional<ui::Rect> monitor = frame.window.monitor_rect;
    if (root && root->monitor_usable_rect) {
      monitor = root->monitor_usable_rect;
    }
    host::session_notice_window(ctx, s.notice, wanted, monitor, frame.actions);
  } else {
    s.notice = host::NoticeWindowState{};
  }
  // The host confirms the recording notice to the supporter only while the
  // person can read it: the backend hears of each change once.
  const bool shown =
      wanted.recording && (places.card_recording ||
                           (places.window && host::notice_window_shows_recording(ctx, s.notice)));
  if (shown != s.recording_notice_told) {
    s.recording_notice_told = shown;
    frame.actions.emplace_back(action::SetRecordingNoticeDrawn{shown});
  }
}

}  // namespace ostrel::client_ui
