#pragma once

// The desktop program's GUI shell: the main window "ostrel - Uzaktan
// Kontrol" with its tray icon, run until the program closes. The program
// hands over its AppBackend and what the shell needs of the operating
// system (ShellPlatform); the shell never reaches either any other way.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/platform/tray.hpp"
#include "ostrel/ui/geometry.hpp"

namespace ostrel::ui {
class Context;
class Ui;
}  // namespace ostrel::ui

namespace ostrel::client_ui {

// Wakes the GUI from any thread. It outlives the GUI context: background
// threads (the runtime threads, the theme poller, the tray) keep it, and
// once the window loop has ended it does nothing.
class GuiWake {
 public:
  // Requests a repaint of the attached context (nothing when detached).
  void wake();
  // The same in `seconds` (at once while none is attached for it).
  void wake_after(double seconds);
  void attach(std::function<void()> repaint, std::function<void(double)> repaint_after = {});
  void detach();

 private:
  std::mutex mutex_;
  std::function<void()> repaint_;
  std::function<void(double)> repaint_after_;
};

// What a tray event asks of the program: 0 open, 1 flip the background
// setting, 2 quit.
using TrayAction = platform::TrayAction;

// The tray handlers' queue: pushed on the tray's thread, taken by the
// update step once a frame.
class TrayQueue {
 public:
  explicit TrayQueue(std::shared_ptr<GuiWake> wake) : wake_(std::move(wake)) {}
  // Queues the action and wakes the GUI.
  void push(TrayAction action);
  // Every queued action, oldest first, leaving the queue empty.
  std::vector<TrayAction> take_all();

 private:
  std::mutex mutex_;
  std::vector<TrayAction> queue_;
  std::shared_ptr<GuiWake> wake_;
};

// The texts and check state of the tray icon's menu.
struct TrayTexts {
  std::string open;        // "ostrel'i aç"
  std::string background;  // "Arka planda çalış"
  std::string quit;        // "Çıkış"
  std::string tooltip;     // "ostrel - Uzaktan Kontrol"
  bool background_checked = false;
  friend bool operator==(const TrayTexts&, const TrayTexts&) = default;
};

// The tray icon as the shell drives it.
class TrayPort {
 public:
  virtual ~TrayPort() = default;
  virtual void set_texts(const TrayTexts& texts) = 0;
};

// The built-in icon as RGBA pixels.
struct AppIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the shell needs of the operating system; every member may be empty.
struct ShellPlatform {
  // Makes the tray icon; none: the program runs without a tray (closing
  // the main window then ends it). Events go to the queue.
  std::function<std::unique_ptr<TrayPort>(const TrayTexts&, const AppIcon&,
                                          std::shared_ptr<TrayQueue>)>
      make_tray;
  // Starts the system-theme poller once per process; on_change is called
  // on the poller's thread after each change.
  std::function<void(std::function<void()> on_change)> start_theme_poller;
  // The poller's state byte: 0 unknown, 1 light, 2 dark.
  std::function<std::uint8_t()> system_theme_state;
};

// What the shell's drawing step hands the workspace every frame.
struct WorkspaceFrame;
using WorkspaceDraw = std::function<void(ui::Ui&, WorkspaceFrame&)>;
// The plain body the page area shows while no workspace is plugged in.
WorkspaceDraw placeholder_workspace();

struct MainWindowOptions {
  bool background = false;  // started hidden (in the tray)
  ShellPlatform platform;
  // The workspace of the main window; empty: the placeholder.
  WorkspaceDraw workspace;
};

// The built-in icon (decoded once).
expected<std::shared_ptr<const AppIcon>, std::string> app_icon();

// Runs the main window until the program closes (Çıkış, a close without
// the background setting or without a tray, the backend asking to close).
// An error when the icon cannot be decoded or the window loop cannot start.
expected<void, std::string> create_main_window(std::unique_ptr<AppBackend> backend,
                                               MainWindowOptions options);

// The main window's options.
inline constexpr std::string_view kMainWindowTitle = "ostrel - Uzaktan Kontrol";
inline constexpr std::string_view kAppId = "ostrel-client";
inline constexpr ui::Vec2 kMainWindowSize{1248.0f, 736.0f};
inline constexpr ui::Vec2 kMainWindowMinSize{820.0f, 520.0f};

}  // namespace ostrel::client_ui
