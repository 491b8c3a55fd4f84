#pragma once

// The agent's shared object (AppShared) and the shared state the GUI draws
// from copies (AppState): what the local stores publish into them and the
// notices and status texts of the agent (app_notices.cpp). Every change goes
// through a named operation that locks, changes (unless the lock is broken),
// unlocks and then calls the repaint hook. Texts are stored in their Turkish
// source form, the catalogue key through which the views translate them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/any_error.hpp"
#include "host/host_session_event.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/local_stores/app_link.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/local_stores/settings.hpp"

namespace ostrel::agent {

struct HostSessionView {
  std::string session_id;
  std::string peer_id;  // the supporter's controller id; "guest_desktop" for a code connection
  std::string peer_name;
  std::vector<std::uint8_t> paused;
  std::vector<std::uint8_t> granted;
  std::optional<std::string> account;
  // The supporter key remembered for a code connection.
  std::optional<std::string> supporter_key;
  // Set by the session's authorisation and capture events; present and not
  // 0 while screen capture runs.
  std::optional<std::uint64_t> capture;
  std::string status_line;
  // Server time in Unix seconds when the session began (0 without a clock).
  std::uint64_t started_at = 0;
};

struct DeviceStatus {
  enum class Kind : std::uint8_t { Starting, Connecting, Online, Problem };
  Kind kind = Kind::Starting;
  std::string problem;  // Problem only: "Durduruldu", "Sunucuya ulaşılamıyor"
  friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
};

struct DeviceIdentity {
  std::string device_id;
  std::string organization_id;  // "desktop_guests" marks a guest device
  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

struct SessionHistoryEntry {
  std::string peer_id;
  std::uint64_t ended_at = 0;
  std::string stop_text;
  friend bool operator==(const SessionHistoryEntry&, const SessionHistoryEntry&) = default;
};

// A pending power request of the supporter.
struct PowerStatus {
  std::string peer_label;
  std::uint64_t deadline = 0;
  bool flag = false;
  std::uint8_t kind = 0;
  friend bool operator==(const PowerStatus&, const PowerStatus&) = default;
};

struct AppState {
  std::optional<HostSessionView> host_session;
  std::vector<local_stores::PendingRequest> pending_requests;
  std::vector<local_stores::GrantRow> grant_rows;
  bool grants_unsaved = false;
  bool grants_usable = false;
  std::optional<std::string> agent_notice;
  bool agent_notice_seen = false;
  std::vector<local_stores::KnownDeviceRow> known_devices;
  std::vector<local_stores::BlockedDeviceRow> blocked_devices;
  std::vector<local_stores::BlockTarget> blocked_list;
  bool accept_requests = true;
  bool known_devices_unreadable = false;
  std::optional<local_stores::KeyChangePrompt> key_prompt;
  std::uint8_t supporter_key_state = local_stores::kKeyUnknown;
  bool background = false;
  bool autostart = false;
  bool file_sharing = false;
  bool own_account = false;
  std::uint8_t theme_mode = 0;
  std::uint8_t language = local_stores::kLanguageSystem;

  // Notices and status texts.
  std::optional<std::string> enrollment_notice;
  bool enrolling = false;
  std::string update_notice;
  bool update_checking = false;
  bool update_ready = false;
  std::optional<std::string> print_status;
  DeviceStatus device_status;
  std::optional<DeviceIdentity> identity;
  std::string connection_code;
  std::uint64_t code_expires_at = 0;
  // Ended host sessions, newest first, at most kSessionHistoryLimit.
  std::vector<SessionHistoryEntry> session_history;
  std::uint64_t server_time = 0;
  std::optional<PowerStatus> power_request;
};

inline constexpr std::size_t kSessionHistoryLimit = 32;

class AppShared final : public local_stores::AppLink {
 public:
  // Loads the favourites of the client data folder.
  explicit AppShared(std::string client_dir_text);

  const std::string& client_dir_text() const { return client_dir_text_; }
  local_stores::FavoritesStore& favorites() { return *favorites_; }

  void set_repaint_hook(std::function<void()> hook);

  // A deep copy of the state (the default state when the lock is broken).
  AppState snapshot() const;

  // Settings copy shown by the GUI.
  void set_settings_view(const local_stores::Settings& settings);

  // Host session life. begin_host_session shows the session with the status
  // "Yetki doğrulanıyor" (capture absent, nothing paused, started now on the
  // server clock) and clears the agent notice.
  void begin_host_session(HostSessionView session);
  // The session worker ended, with its error text as the reason when it
  // failed. Takes the session out, adds it to the history, journals its end
  // when the lease was verified, and with a reason records "host_ended" and
  // shows the stop message as the agent notice.
  void host_session_ended(std::optional<std::string> reason, bool lease_verified);
  // The status line of the shown session by progress event; the first
  // authorisation of a session also journals the incoming connection
  // (lease_verified is the session's own flag, set here).
  void set_host_status(const HostSessionEvent& event, std::atomic<bool>& lease_verified);
  void show_auto_approved();
  // Removes control_input from the session's rights and shows the view-only notice.
  void set_view_only(std::string_view session_id);

  // Update notice.
  void set_update_notice(std::string text);
  void show_update_checking();
  void show_update_current();
  void show_update_ready();
  void show_update_failure(const AnyError& error);
  void show_update_start_error(const AnyError& error);
  void show_update_not_started();

  // Agent notice and device status.
  void show_device_stopped();
  void show_device_failure(std::string text);
  void show_server_unreachable();
  void clear_device_status();
  void set_device_identity(std::string organization_id, std::string device_id);
  void show_device_removed();
  void show_file_request_refused();
  void show_host_device_mismatch();
  void show_restart_failed();
  void show_local_only_permission();
  // After a declined request: when no longer valid, removes it and says so;
  // otherwise journals the refusal of a listed request and removes it.
  void set_decline_result(bool no_longer_valid, std::string_view request_id);
  // A service install or removal result: a text replaces the notice; none
  // clears it only when it is one of the service texts.
  void set_service_notice(std::optional<std::string> text);
  // The connection code; a previous problem notice is cleared once a code came.
  void set_connection_code(std::string code, std::uint64_t expires_at,
                           std::optional<std::string_view> previous_notice);
  // After a successful offers poll: the requests, the device online, and the
  // server-unreachable notice cleared.
  void set_pending_requests(std::vector<local_stores::PendingRequest> requests);

  // Enrolment notice.
  void clear_enrollment_error();
  void begin_enrollment();
  void set_enrollment_error(std::string text);
  void set_enrollment_notice(std::string text);
  void end_enrollment();
  void restart_enrollment();

  // Print offer to the supporter's printer.
  void set_print_offer_result(bool sent, std::string_view name);

  // Power request of the supporter.
  void set_power_status(PowerStatus status);
  void clear_power_status();

  // The state behind its lock, for the agent's own operations and tests.
  base::Guarded<AppState>& state() { return state_; }

  // AppLink
  void set_trust_lists(local_stores::TrustLists lists) override;
  void set_block_targets(std::vector<local_stores::BlockTarget> targets) override;
  void set_key_verdict(local_stores::KeyVerdict verdict) override;
  void show_key_prompt(local_stores::KeyChangePrompt prompt) override;
  void clear_key_prompt() override;
  void dismiss_key_prompt() override;
  void answer_key_prompt(std::string_view peer, std::uint8_t decision) override;
  void set_grant_rows(std::vector<local_stores::GrantRow> rows, bool automatic_access_off,
                      bool device_key_loaded) override;
  void set_agent_notice(std::string text) override;
  void pause_capabilities(const std::vector<std::uint8_t>& old_set,
                          const std::vector<std::uint8_t>& new_set, bool saved) override;
  void request_repaint() override;
  std::optional<local_stores::KeyChangePrompt> key_prompt() const override;
  std::optional<local_stores::ActiveHostSession> active_host_session() const override;

 private:
  void set_agent_notice_text(std::string_view text);

  // The change discipline: lock, change unless poisoned, unlock, repaint.
  template <class F>
  void change(F&& fn) {
    {
      auto guard = state_.lock();
      if (!guard.was_poisoned()) {
        fn(*guard);
      }
    }
    request_repaint();
  }

  std::string client_dir_text_;
  std::unique_ptr<local_stores::FavoritesStore> favorites_;
  mutable base::Guarded<AppState> state_;
  mutable base::Guarded<std::function<void()>> repaint_hook_;
};

AppState snapshot_app_state(const AppShared& app);

}  // namespace ostrel::agent
