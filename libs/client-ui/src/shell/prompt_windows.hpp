#pragma once

// What the host's prompt windows and the column's request cards keep
// between frames: the choices made for each pending request (the card
// changes them, the request window reads them) and each window's own
// record; and where the session's notices show.

#include <optional>

#include "ostrel/client_ui/pages/host/request_card.hpp"
#include "ostrel/client_ui/pages/host/session_banner.hpp"
#include "ostrel/client_ui/pages/settings_page.hpp"
#include "ostrel/client_ui/windows/prompts/notice_window.hpp"
#include "ostrel/client_ui/windows/prompts/power_prompt.hpp"
#include "ostrel/client_ui/windows/prompts/request_window.hpp"
#include "ostrel/ui/input.hpp"
#include "shell_frame.hpp"

namespace ostrel::client_ui {

struct PromptWindowsState {
  host::RequestChoices choices;
  host::IncomingRequestUiState request;
  host::PowerPromptState power;
  // The notices the session card drew in this frame, the notice window's
  // record, and what the backend was last told of the recording notice.
  host::BannerNotices banner;
  host::NoticeWindowState notice;
  bool recording_notice_told = false;
};

// A session window of this program shows another computer's screen: a
// live viewer session with a picture has its remote-screen window.
bool remote_screen_open(const ViewerView& viewer);

// The record on the main window's state, created on first use.
PromptWindowsState& prompt_windows_of(MainWindowState& window);

// The host's cards at the end of the main window's column: the pending
// requests, then the running session's banner.
void draw_host_column_cards(ui::Ui& ui, WorkspaceFrame& frame);
// The settings tabs the host's pages draw (the unattended users and the
// devices); false for the others.
bool draw_host_settings_tab(ui::Ui& ui, SettingsTab tab, WorkspaceFrame& frame);

// Where the session's notices are on the screen this frame. The card shows
// a notice while it drew it whole in view and the main window is mapped,
// not minimised nor put away by the program (hidden in the tray, minimised
// for a session) and no other window of the program (the notice window
// aside) covers it; the notice window is needed for any notice that
// applies and the card does not show.
struct NoticePlaces {
  bool card_recording = false;
  bool card_microphone = false;
  bool card_notice = false;
  bool window = false;
  friend bool operator==(const NoticePlaces&, const NoticePlaces&) = default;
};
NoticePlaces notice_places(host::SessionNotices wanted, const host::BannerNotices& card,
                           const std::optional<ui::ViewportInfo>& main, bool main_put_away);

// A prompt window or the notice window may open: requests wait, a restart
// or a changed key waits for an answer, or a session notice applies.
bool prompts_may_show(const AppView& app);

// The monitor the main window's report places it on, in points; none when
// the report has none or its scale is not positive (the caller keeps what
// it had).
std::optional<ui::Rect> reported_monitor(const std::optional<ui::ViewportInfo>& main);

}  // namespace ostrel::client_ui
