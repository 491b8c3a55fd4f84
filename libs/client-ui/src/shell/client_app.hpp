#pragma once

// The application object of the main window: the per-frame update step
// (client_app_update) and the drawing step (show_session_windows) that the
// window loop calls every frame, between the toolkit and the AppBackend.
//
//   update: quit → copy → theme → language → tray texts → show request →
//           received files → update hand-off → tray actions → close button →
//           minimise follow-up → incoming requests → monitor → page request →
//           tray keep-alive
//   draw:   copies → notices → busy → (closed: stop) → content (unless
//           hidden) → invite wipe → pane selection → windows beside the
//           main window (session_windows.hpp) → host actions →
//           peer-label dialog → viewer commands (preferred size first) →
//           refresh in 0.08 s (a frame that comes for it alone runs the
//           update and skips the drawing while nothing else changed)

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/app_shell.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/viewport.hpp"
#include "shell_frame.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui {

struct ClientAppSetup {
  bool background = false;
  ShellPlatform platform;
  WorkspaceDraw workspace;
  std::shared_ptr<GuiWake> wake;
  std::shared_ptr<const AppIcon> icon;
};

// The incoming requests the update step has seen.
struct IncomingTracker {
  // request id -> input time of the first frame that saw it.
  std::map<std::string, double> first_seen;
  // Requests already announced.
  std::map<std::string, bool> announced;
};

class ClientApp {
 public:
  ClientApp(std::unique_ptr<AppBackend> backend, ClientAppSetup setup);
  ~ClientApp();
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

  // Runs once the context exists (the window loop's constructor): fonts,
  // repaint hook, tray, brand texture.
  void start(ui::Context& ctx);
  // One frame of the main window: the update step, then, unless the toolkit
  // skips drawing for the frame, the drawing step.
  void frame(ui::Context& ctx);
  void update(ui::Context& ctx);
  void draw(ui::Context& ctx);

  MainWindowState& window() { return window_; }
  const MainWindowState& window() const { return window_; }
  AppBackend& backend() { return *backend_; }
  bool has_tray() const { return tray_ != nullptr; }
  const std::shared_ptr<TrayQueue>& tray_queue() const { return tray_queue_; }

 private:
  void bring_to_front(ui::Context& ctx);
  void show_main(ui::Context& ctx);
  void close_main(ui::Context& ctx);
  TrayTexts tray_texts(bool background) const;
  // A command to the main window, kept for a repeated pass of the frame.
  void send_root(ui::Context& ctx, ui::ViewportCommand cmd);
  bool dark_flag(ui::Context& ctx, std::uint8_t choice);
  // What of the window's state the drawing step shows or acts on, that the
  // update step may change.
  struct DrawnFacts {
    std::uint8_t page = 0;
    bool hidden_in_tray = false;
    bool close_sent = false;
    std::uint8_t minimise_state = 0;
    bool attention = false;
    std::optional<ui::Rect> monitor_rect;
    std::optional<SessionKey> chat_session;
    std::optional<SessionKey> transfer_session;
    friend bool operator==(const DrawnFacts&, const DrawnFacts&) = default;
  };
  DrawnFacts drawn_facts() const;

  std::unique_ptr<AppBackend> backend_;
  ClientAppSetup setup_;
  std::shared_ptr<TrayQueue> tray_queue_;
  std::unique_ptr<TrayPort> tray_;
  i18n::Language tray_language_ = i18n::Language::Turkish;
  i18n::Language title_language_ = i18n::Language::Turkish;
  TrayTexts tray_shown_;
  MainWindowState window_;
  IncomingTracker incoming_;
  bool theme_poller_started_ = false;
  // Whether the toolkit will run this frame again.
  double frame_time_ = -1.0;
  bool rerun_pending_ = false;
  // The update of frame_time_ ran in a frame that skipped drawing.
  bool updated_only_ = false;
  bool started_ = false;
};

// The preferred picture size sent before a command that starts a viewer
// session: 92 % of the monitor, at most 1920 x 1080 points, less the
// remote-screen window's toolbar.
std::pair<std::uint16_t, std::uint16_t> preferred_picture_size(ui::Vec2 monitor);
// The viewport of a viewer session's remote-screen window.
ui::ViewportId remote_screen_viewport_id(std::uint64_t session);

}  // namespace ostrel::client_ui
