#pragma once

// The desktop program's side of the GUI seam: DesktopBackend answers the
// GUI's AppBackend over the agent's AppShared, the viewer's root hub and
// display, the viewer worker's command queue and the update slot. It runs
// on the GUI thread only. What it carries out itself: the remote-input
// guard, a host session's right switched by the person, the display
// choice, files for the hosted session's peer (through the file picker
// when none are given), the update check and hand-off, the relaunch, the
// host's audio switches, web links and the supporter's local print; every
// other action goes to the agent runtime's queue in order, every other
// command to the viewer worker's queue in order.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_shared.hpp"
#include "desktop/remote_input_guard.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "supporter/supporter_commands.hpp"
#include "supporter/supporter_display.hpp"
#include "update/update_check.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent::desktop {

// The slot of a staged update: filled by "client-update", emptied by the
// hand-off (or dropped with its folder when its last reference goes).
using UpdateSlot = PendingUpdate;

// What the backend reaches of the world; each default is the real one.
struct BackendEnv {
  RemoteInputGuard::SinceRemoteInput since_remote_input;
  // Starts the program again about 2 s later; the error's text.
  std::function<expected<void, std::string>()> relaunch;
  // The file picker for files to send; empty when cancelled.
  std::function<std::vector<std::filesystem::path>()> pick_files;
  // http and https links in the default browser.
  std::function<bool(const std::string&)> open_web_link;
  std::function<UpdateConfig()> update_config;
  // A desktop notification (title, body).
  std::function<void(std::string, std::string)> notify;
  // The host's audio switch (index, on).
  std::function<void(std::uint8_t, bool)> set_host_audio_toggle;
  // The supporter's local print of a file of the share folder.
  std::function<bool(std::string, std::shared_ptr<PowerPrintState>)> local_print;
  std::function<std::int64_t()> utc_offset;
  std::function<void(std::string_view)> write_stderr;
  static BackendEnv production();
};

struct BackendParts {
  std::shared_ptr<AppShared> app;
  std::shared_ptr<ViewerShared> hub;
  std::shared_ptr<supporter::SupporterDisplay> display;
  std::shared_ptr<supporter::CommandQueue> queue;
  std::shared_ptr<UpdateSlot> update;
  // Set when the backend itself ends the program (a hand-off, a relaunch).
  std::shared_ptr<std::atomic<bool>> closing;
};

class DesktopBackend final : public client_ui::AppBackend {
 public:
  DesktopBackend(BackendParts parts, BackendEnv env);
  ~DesktopBackend() override;

  client_ui::AppView app_state() override;
  client_ui::ViewerView viewer_state() override;
  std::vector<client_ui::JournalEntry> journal() override;
  bool take_update_handoff() override;
  bool is_exiting() override;
  bool take_show_request() override;
  std::optional<std::string> take_received_files_notice() override;
  void show_transfer_notification(const std::string& text) override;
  void route_app_action(client_ui::AppAction action) override;
  void route_viewer_command(client_ui::ViewerCommand command) override;
  void install_repaint_hook(client_ui::RepaintHook hook) override;
  void install_repaint_after_hook(client_ui::RepaintAfterHook hook) override;
  std::optional<client_ui::RemotePicture> latest_picture(std::uint64_t session) override;
  std::optional<client_ui::RemoteCursor> remote_cursor(std::uint64_t session) override;
  std::optional<client_ui::PowerPrintView> power_print(std::uint64_t session) override;
  client_ui::RemoteNotices remote_notices(std::uint64_t session) override;
  void note_picture_shown(std::uint64_t session, std::optional<std::uint64_t> seq) override;
  void send_input(std::uint64_t session, input_protocol::InputEvent event) override;
  bool text_input(std::uint64_t session) override;
  bool view_size_supported(std::uint64_t session) override;
  bool sas_available(std::uint64_t session) override;
  std::optional<bool> data_saver(std::uint64_t session) override;
  void set_data_saver(std::uint64_t session, bool on) override;
  void post_view_size(std::uint64_t session, std::uint16_t width, std::uint16_t height) override;
  audio::AudioBlock audio_state(std::uint64_t session) override;
  void audio_command(std::uint64_t session, audio::AudioCommand command) override;
  void set_outgoing_clipboard(std::uint64_t session, std::string text) override;
  void set_clipboard_sync(std::uint64_t session, bool enabled) override;
  void set_window_focus(std::uint64_t session, bool focused) override;
  std::uint8_t known_device(std::uint64_t session) override;
  std::shared_ptr<session_extras::ExtrasShared> host_extras() override;
  std::shared_ptr<session_extras::ExtrasShared> session_extras(std::uint64_t session) override;
  std::shared_ptr<client_ui::ChatPageShared> chat_page_shared() override;
  std::int64_t utc_offset_seconds() override;

  // The idle test of the update check and hand-off.
  bool idle();
  // The update check's thread, when one was started (joined by the owner
  // at the stop, after the closing flag).
  const BackendParts& parts() const { return parts_; }

 private:
  std::optional<std::shared_ptr<ViewerShared>> session(std::uint64_t key);
  void check_for_updates();
  void restart_application();

  BackendParts parts_;
  BackendEnv env_;
  RemoteInputGuard guard_;
  std::shared_ptr<client_ui::ChatPageShared> chat_;
};

}  // namespace ostrel::agent::desktop
