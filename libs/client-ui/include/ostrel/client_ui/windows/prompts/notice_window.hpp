#pragma once

// What the person at this computer must be able to read while a session
// runs, and the small always-on-top window ("ostrel-session-notice") that
// shows it whenever the main window's session card cannot: that the
// supporter records the session (asked for or running) and that this
// computer's microphone streams to the supporter. The shell decides where
// each shows (shell/prompt_windows.hpp); the host confirms the recording
// notice to the supporter only while one of the two places shows it on the
// screen.

#include <optional>
#include <string>
#include <utility>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

struct SessionNotices {
  // The supporter asked to record the session or records it.
  bool recording = false;
  // This computer's microphone streams in the session's voice call (it is
  // switched on and opened).
  bool microphone = false;
  // The agent's notice set while the session runs (a remote click refused,
  // a file that landed): its catalogue key, until the person closes it.
  std::optional<std::string> notice;
  bool any() const { return recording || microphone || notice.has_value(); }
  friend bool operator==(const SessionNotices&, const SessionNotices&) = default;
};

// The notices that apply now: none without a hosted session.
SessionNotices session_notices(const AppView& app);
// The same less an agent notice the person closed (in the card or the
// window).
SessionNotices session_notices(const ui::Context& ctx, const AppView& app);

// Whether a rectangle of a window (its points, from the window's inner top
// left) is on the screen as the window layer reports it: the window
// mapped, not minimised, and no other window above it (the program's own
// or another program's) meets the rectangle (the window `beside`
// excepted). Without a report of the windows above, only the window's own
// state counts.
bool rect_on_screen(const ui::ViewportInfo& window, ui::Rect rect,
                    std::optional<ui::Id> beside = std::nullopt);

struct NoticeWindowState {
  // What the window showed in its last frame (none: it was not shown).
  std::optional<SessionNotices> drawn;
  // Its content's height measured in the last frame.
  std::optional<float> measured_height;
  float applied_height = 0.0f;
  // The window's size and frame its last placement was made for.
  std::optional<std::pair<ui::Vec2, ui::Margin>> placed_for;
};

ui::ViewportId notice_window_id();
std::string notice_window_title();
// The window's width, and its height before its content was measured.
inline constexpr float kNoticeWindowWidth = 380.0f;
float notice_window_first_height(SessionNotices notices);
// Where the window's frame goes (its outer top left): the bottom right
// corner of the monitor (its usable part, the work area, when known), 16
// points in, the frame the window manager puts round the window's `size`
// (`frame`: its edges' widths) inside too; (24, 16) without a monitor.
ui::Pos2 notice_window_position(std::optional<ui::Rect> monitor, ui::Vec2 size,
                                ui::Margin frame = {});
// The widths of the frame round a window as the window layer reports its
// outer and inner rectangles; none before it is known (a window without
// any frame counts as one not framed yet).
std::optional<ui::Margin> window_frame(const std::optional<ui::ViewportInfo>& info);
// Keeps the frame of a window that has one, for the notice window's first
// place (the window manager puts the same frame round the program's
// windows; the main window may be minimised when the notice window opens).
void note_window_frame(ui::Context& ctx, const std::optional<ui::ViewportInfo>& info);

// The window's content: the recording notice, the microphone line, the
// agent's notice, "Göster" (brings the main window forward) and, with the
// agent's notice, "Kapat" (closes that notice).
void notice_window_body(ui::Ui& ui, SessionNotices notices, AppActions& actions);

// Shows the window for this frame with these notices at `position` (its
// first frame's place; the window keeps where it is afterwards). Call it
// in every frame the window is to show; a frame without the call closes it.
void session_notice_window(ui::Context& ctx, NoticeWindowState& s, SessionNotices notices,
                           std::optional<ui::Rect> monitor, AppActions& actions);

// The window shows the recording notice on the screen now: it drew it in
// its last frame and the window layer reports it mapped, not minimised and
// not covered by another window of the program.
bool notice_window_shows_recording(const ui::Context& ctx, const NoticeWindowState& s);

}  // namespace ostrel::client_ui::host
