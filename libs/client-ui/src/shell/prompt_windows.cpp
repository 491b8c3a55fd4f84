#include "prompt_windows.hpp"

#include <algorithm>

#include "ostrel/client_ui/bodies/card_frame.hpp"
#include "ostrel/client_ui/pages/host/device_trust.hpp"
#include "ostrel/client_ui/pages/host/grants_page.hpp"
#include "ostrel/client_ui/pages/host/session_banner.hpp"
#include "ostrel/client_ui/windows/prompts/key_prompt.hpp"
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
  if (host::host_session_card(ui, frame.app, frame.actions).recording) {
    s.recording_notice_now = true;
  }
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
  place.may_show = main_out_of_view;
  place.remote_screen_open = remote_screen_open(frame.viewer);
  host::incoming_request_window(ctx, s.request, frame.app, s.choices, place, frame.actions);
  host::devkey_warning_window(ctx, frame.app, frame.actions);
  host::power_request_window(ctx, s.power, frame.app, frame.actions);
  // The host answers the supporter's recording announcement only while the
  // person can see the notice; the backend hears of each change once.
  const bool shown = std::exchange(s.recording_notice_now, false);
  if (shown != s.recording_notice_told) {
    s.recording_notice_told = shown;
    frame.actions.emplace_back(action::SetRecordingNoticeDrawn{shown});
  }
}

}  // namespace ostrel::client_ui
