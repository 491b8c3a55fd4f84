#include <map>
#include <memory>

#include "client_app.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/ui/context.hpp"
#include "pages/panes/session_panes.hpp"
#include "peer_label_dialog.hpp"
#include "session_windows.hpp"
#include "windows/remote_screen/input_capture.hpp"
#include "windows/remote_screen/viewer_window.hpp"

namespace ostrel::client_ui {

namespace rs = remote_screen;

// One window per connected viewer session that shows a picture.
struct RemoteScreensState {
  struct Window {
    rs::RemoteScreenState screen;
    // The window opened beside this monitor (points).
    std::optional<rs::SizePoints> monitor;
    // The close was sent; the window stays away until the session ends.
    bool closed = false;
  };
  std::map<std::uint64_t, Window> windows;
};

namespace {

// Connected, or authenticating: before the first picture, after a lost
// link and while a restarted host is waited for, the window shows the
// waiting (and keeps its place).
bool shows_picture(const ViewerSessionInfo& s) {
  return is_live_phase(s.phase) && !s.files_only;
}

}  // namespace

void show_remote_screen_windows(ui::Context& ctx, WindowsFrame& frame) {
  auto& owner = frame.window.remote_screens;
  if (!owner) {
    owner = std::make_shared<RemoteScreensState>();
  }
  auto& windows = owner->windows;
  // A session that ended (or no longer shows a picture) loses its window in
  // this frame: the toolkit closes a window that is not declared.
  std::erase_if(windows, [&](const auto& entry) {
    for (const auto& s : frame.viewer.sessions) {
      if (s.session == entry.first && shows_picture(s)) {
        return false;
      }
    }
    return true;
  });
  const auto root = ctx.viewport_info(ui::root_viewport_id());
  for (const auto& s : frame.viewer.sessions) {
    if (!shows_picture(s)) {
      continue;
    }
    auto [it, fresh] = windows.try_emplace(s.session);
    auto& window = it->second;
    if (window.closed) {
      continue;
    }
    if (fresh && root && root->monitor_size) {
      window.monitor = rs::SizePoints{root->monitor_size->x, root->monitor_size->y};
    }
    rs::RemoteScreenState& screen = window.screen;
    // A record bound to another session lets go of that one first.
    if (screen.session && *screen.session != s.session) {
      rs::release_all(screen, frame.backend, *screen.session);
      screen = {};
    }
    screen.session = s.session;
    const std::string label = peer_display_label(s.peer_code, s.peer_name).value_or(s.peer_name);
    const rs::SizePoints initial = rs::initial_inner_size(window.monitor);
    const ui::ViewportId id = remote_screen_viewport_id(s.session);
    ui::ViewportBuilder builder;
    builder.with_title(label + " · ostrel")
        .with_app_id("ostrel-client")
        .with_inner_size({initial.width, initial.height})
        .with_min_inner_size({rs::kMinimumInnerSize.width, rs::kMinimumInnerSize.height})
        // Typed characters only when the host takes them: else every key
        // goes as a key.
        .with_text_input(frame.backend.text_input(s.session));
    const file_transfer::TransfersView* transfers = nullptr;
    for (const auto& [number, view] : frame.viewer.session_transfers) {
      if (number == s.session) {
        transfers = &view;
      }
    }
    // A peer with only the version 1 file channel: the share folders.
    std::optional<rs::SharePaneInput> share;
    if (s.share_folder) {
      share.emplace(rs::SharePaneInput{*s.share_folder, frame.viewer.shared_files, s.session});
    }
    // The session's status line stands in for a missing picture.
    const std::optional<std::string> status =
        s.status.empty() ? std::nullopt : std::optional<std::string>(s.status);
    bool close = false;
    ctx.show_viewport_immediate(id, builder, [&](ui::Context& c, ui::ViewportClass kind) {
      const rs::ViewerWindowFrame body{
          frame.backend,  s.session, !s.view_only, kind == ui::ViewportClass::Embedded,
          window.monitor, id,        s.files_off,  &frame.commands,
          &frame.actions, status,    transfers,    share ? &*share : nullptr};
      close = rs::viewer_window_ui(c, screen, body) || close;
    });
    // "Dosyalar": the session's transfer window when it is popped out, else
    // its pane in the main window, brought forward (carried out with the
    // session windows' requests in the next frame).
    if (std::exchange(screen.files_requested, false)) {
      queue_session_window_request(
          ctx, SessionWindowRequest{SessionWindowAction::Show, SessionWindowKind::Transfer,
                                    SessionKey{1, s.session}});
    }
    if (close) {
      window.closed = true;
      ctx.send_viewport_cmd_to(id, ui::vc::Close{});
      frame.commands.push_back(viewer::EndSession{s.session});
    }
  }
}

}  // namespace ostrel::client_ui
