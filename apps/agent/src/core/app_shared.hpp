#pragma once

// The agent's shared object (AppShared) and the state the GUI draws from
// copies (AppState). Background threads (the agent runtime, the host
// session worker, the update, service-install and instance-show threads,
// the audio code, the viewer worker) publish through the named operations
// below; the GUI takes a deep copy each frame (snapshot_app_state) and hands
// commands to the runtime through the command queue.
//
// Every change follows one discipline: lock the state, change it unless the
// lock is poisoned (a thread failed while holding it), unlock, then call the
// repaint hook under the hook's own mutex. No operation holds two of the
// object's locks at once, and the hook must not call back into the object:
// it only asks the GUI for a new frame. Texts are stored in their Turkish
// source form, the catalogue key through which the views translate them;
// notices and status texts are set by the operations of app_notices.cpp.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/repaint_pace.hpp"
#include "core/runtime_command.hpp"
#include "core/transfer_view_cache.hpp"
#include "errors/any_error.hpp"
#include "host/host_session_event.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "ostrel/local_stores/app_link.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "ostrel/session-extras/state.hpp"

namespace ostrel::agent {

// The host session the GUI shows (one at a time).
struct HostSessionView {
  std::string session_id;
  std::string peer_id;  // the supporter's controller id; "guest_desktop" for a code connection
  std::string peer_name;
  std::vector<std::uint8_t> paused;   // granted but paused in this session
  std::vector<std::uint8_t> granted;  // capability codes
  // The supporter's account; for a code supporter absent until the service
  // names the caller (set_guest_caller).
  std::optional<std::string> account;
  // The supporter key remembered for a code connection.
  std::optional<std::string> supporter_key;
  // Set by the session's authorisation and capture events; present and not
  // 0 while screen capture runs.
  std::optional<std::uint64_t> capture;
  std::string status_line;
  // Server time in Unix seconds when the session began (0 without a clock).
  std::uint64_t started_at = 0;
  // Rights the supporter asked for that were not granted but that the
  // person at the computer may still grant during the session.
  std::vector<std::uint8_t> withheld;
  // An unattended grant approved the session (show_auto_approved): the
  // banner says so for the whole session, whatever the status line says.
  bool auto_approved = false;
  // The person allowed restarts but the privileged host did not answer when
  // the request was accepted: the session goes on without the right.
  bool restart_dropped = false;
  friend bool operator==(const HostSessionView&, const HostSessionView&) = default;
};

// What the consent hands to begin_host_session.
struct HostSessionStart {
  std::string session_id;
  std::string peer_id;
  std::string peer_name;
  std::optional<std::string> account;
  std::vector<std::uint8_t> granted;
  std::vector<std::uint8_t> withheld;
  std::optional<std::string> supporter_key;
  bool restart_dropped = false;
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

// One display of this computer; index equals id.
struct DisplayEntry {
  std::uint32_t id = 0;
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplayEntry&, const DisplayEntry&) = default;
};

// One incoming connection request (an offer of the last poll). The stores'
// record plus the supporter's account as the request names it.
struct PendingRequest : local_stores::PendingRequest {
  std::optional<std::string> account;
};

// The codes of the permission rows (service_rows) beside the operating
// system's own (0 screen recording, 1 accessibility): what this desktop
// itself can lack, published with status 0 while it does.
inline constexpr std::uint8_t kLacksScreenCapture = 2;
inline constexpr std::uint8_t kLacksInputInjection = 3;
inline constexpr std::uint8_t kLacksSoundServer = 4;

struct AppState {
  // Host session.
  std::optional<HostSessionView> host_session;

  // Requests, history and grants.
  std::vector<PendingRequest> pending_requests;
  // Ended host sessions, newest first, at most kSessionHistoryLimit.
  std::vector<SessionHistoryEntry> session_history;
  std::vector<local_stores::GrantRow> grant_rows;
  bool grants_unsaved = false;
  bool grants_usable = false;

  // Device, identity and service.
  std::string client_dir_text;
  std::string app_version;
  std::string diagnostic_id;
  DeviceStatus device_status;
  std::optional<DeviceIdentity> identity;
  std::string connection_code;
  std::uint64_t code_expires_at = 0;
  bool enrolling = false;
  std::optional<std::string> enrollment_notice;
  std::optional<std::string> agent_notice;
  bool agent_notice_seen = false;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> service_rows;
  std::uint8_t service_registered = 2;
  bool service_mismatch = false;
  bool service_needs_attention = false;
  // A supporter's restart can be carried out now (the privileged host runs
  // and takes restart requests); the request card shows the right
  // unavailable while it cannot.
  bool restart_available = true;
  std::uint64_t server_time = 0;
  bool lease_trust_present = false;
  bool network_profile_present = false;

  // Displays, update, sharing, printing and power.
  std::vector<DisplayEntry> displays;
  std::uint32_t selected_display = 0;
  std::string update_notice;
  bool update_checking = false;
  bool update_ready = false;
  std::vector<std::string> share_listing;
  bool share_listing_available = false;
  std::optional<std::string> print_status;
  std::optional<PowerStatus> power_request;

  // Trust, key prompt and settings.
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
  std::uint8_t theme_mode = 0;  // 0 follow the system, 1 light, 2 dark
  std::uint8_t language = local_stores::kLanguageSystem;

  // Audio.
  std::optional<std::string> audio_notice;
  // Computer sound, the host user's microphone, the supporter's voice.
  std::array<bool, 3> audio_switches{};
  // The session's audio flags: the computer's sound offered, sent, the voice
  // call, the supporter talking, a recording announced, and this computer's
  // microphone switched on but failing to open.
  std::array<bool, 6> audio_session{};
  // The window draws the recording notice now (set by the GUI); the host
  // tells the supporter "notice shown" only while it does.
  bool recording_notice_drawn = false;
};

inline constexpr std::size_t kSessionHistoryLimit = 32;

// The copy the GUI draws: every field of AppState and the transfers of the
// attached table (empty while a session without file rights runs).
struct AppSnapshot : AppState {
  file_transfer::TransfersView transfers;
};

// The transfer-window actions of the GUI, each carried to the attached
// table as the command of the same meaning.
struct TransferAction {
  enum class Kind : std::uint8_t {
    SendPaths,
    Get,
    List,
    Pause,
    Resume,
    Cancel,
    PauseAll,
    ResumeAll,
    CancelAll,
    ClearFinished,
  };
  Kind kind = Kind::ClearFinished;
  std::string key;                           // Pause, Resume, Cancel
  std::string path;                          // Get, List
  std::string after;                         // List
  std::vector<std::filesystem::path> paths;  // SendPaths
};
std::optional<file_transfer::TransferCommand> transfer_command_for(TransferAction action);

// The six settings values the GUI shows.
struct SettingsView {
  bool background = true;
  bool autostart = true;
  bool file_sharing = true;
  bool own_account = true;
  local_stores::Theme theme = local_stores::Theme::System;
  local_stores::Language language = local_stores::kLanguageSystem;
  static SettingsView of(const local_stores::Settings& s) {
    return {s.background, s.autostart, s.file_sharing, s.own_account, s.theme, s.language};
  }
};

class AppShared final : public local_stores::AppLink,
                        public std::enable_shared_from_this<AppShared> {
 public:
  // Builds the object with its defaults: loads the favourites of the client
  // data folder, copies the usage uploader's run code and reads the three
  // process-wide audio switches.
  explicit AppShared(std::string client_dir_text, const base::Clock& clock = base::system_clock());

  const std::string& client_dir_text() const { return client_dir_text_; }
  local_stores::FavoritesStore& favorites() { return *favorites_; }

  // --- Hook, copy, queue ---

  // Installs the GUI's wake-up callable (nothing changes when the hook's
  // mutex is poisoned). No repaint.
  void set_repaint_hook(std::function<void()> hook);
  // Calls the hook under its mutex, when one is installed.
  void request_repaint() override;
  // The GUI's frame in `seconds` (from any thread); without one, at once.
  void set_repaint_after_hook(std::function<void(double seconds)> hook);
  // A transfer's progress and a running batch's rows: shown in the frame a
  // quarter of a second ahead, one such frame at a time (RepaintPace).
  void request_repaint_soon();
  // Takes and releases the state lock, then repaints.
  void touch();

  // The deep copy the GUI draws (construction defaults when poisoned).
  AppSnapshot snapshot() const;

  // The runtime's command queue: unbounded, first in first out; a poisoned
  // queue drops what is pushed and answers none.
  void push_runtime_command(RuntimeCommand command);
  std::optional<RuntimeCommand> pop_runtime_command();

  // The stop flag: set by the GUI start-up when the GUI loop ends.
  bool stopping() const { return stop_.load(); }
  void request_stop() { stop_.store(true); }

  // True when the device status is Online (false when poisoned).
  bool favorites_sync_wanted() const;

  // --- Session-extras slot ---

  // The extras record of the session with this key: the slot's own when its
  // key matches, else a new empty one that replaces it (poisoning ignored).
  std::shared_ptr<session_extras::ExtrasShared> keyed_slot(std::string_view key);
  // The slot's record when its key is the shown host session's id.
  std::shared_ptr<session_extras::ExtrasShared> extras_for_active_session() const;

  // --- Transfer slot ---

  struct AttachedTable {
    std::shared_ptr<file_transfer::TransferTable> table;
    std::uint8_t files_only = 0;
  };
  // With a table: registers an observer on it (holding only a weak
  // reference to this object) that repaints, then puts it in the slot;
  // without: empties the slot. Repaints in every case.
  void attach_transfer_table(std::optional<AttachedTable> attached);
  std::optional<AttachedTable> attached_transfer_table() const;
  // How many copies of the attached table snapshots have taken (a new one
  // only after a change).
  std::uint64_t transfer_copies_taken() const { return transfer_views_.copies_taken(); }
  // Converts the action into the table's command and pushes it; dropped
  // without a table.
  void push_transfer_action(TransferAction action);

  // --- Rights of the active host session ---

  // Granted and not paused in the running session with this id.
  bool session_has_capability(std::string_view session_id, std::uint8_t code) const;
  // The person at the computer switches one right; `changed` tells whether
  // the runtime must hear of it.
  void set_capability_enabled(std::string_view session_id, std::uint8_t code, bool enable,
                              bool& changed);
  // A change of the unattended grant of the session's supporter.
  void apply_grant_change(const std::vector<std::uint8_t>& previous,
                          const std::vector<std::uint8_t>& updated, bool saved);
  // Empties the running session's withheld rights.
  void file_sharing_turned_off();
  // Removes control_input from the session's rights and shows the view-only notice.
  void set_view_only(std::string_view session_id);

  // --- Host session life ---

  // Replaces any shown session: capture absent, nothing paused, status
  // "Yetki doğrulanıyor", started now on the server clock; clears the agent notice.
  void begin_host_session(HostSessionStart start);
  void begin_host_session(HostSessionView session);
  // The session worker ended, with its error text as the reason when it
  // failed: takes the session out, journals its end when the lease was
  // verified, adds it to the history, and with a reason records
  // "host_ended" and shows the stop message as the agent notice.
  void host_session_ended(std::optional<std::string> reason, bool lease_verified);
  // The status line of the shown session by progress event; the first
  // authorisation of a session also journals the incoming connection
  // (lease_verified is the session's own flag, set here).
  void set_host_status(const HostSessionEvent& event, std::atomic<bool>& lease_verified);
  // For the running code-supporter session with this id and no account yet:
  // stores the caller's name as its account and writes its grant subject.
  void set_guest_caller(std::string_view session_id, std::string caller_name,
                        std::optional<std::string>& subject_out);
  void show_auto_approved();

  // --- Publishing ---

  // The requests of a successful poll; the device online; with displays,
  // the display list (the selection reset unless it is still listed); the
  // server-unreachable notice cleared.
  void set_pending_requests(std::vector<PendingRequest> requests,
                            std::optional<std::vector<DisplayEntry>> displays = std::nullopt);
  // Journals the refusal of a listed request and removes it.
  void remove_pending_request(std::string_view request_id);
  void clear_pending_requests();
  // The connection code; a previous problem notice is cleared once a code came.
  void set_connection_code(std::string code, std::uint64_t expires_at,
                           std::optional<std::string_view> previous_notice);
  void set_refreshed_code(std::string code, std::uint64_t expires_at);
  void set_host_service_status(std::vector<std::pair<std::uint8_t, std::uint8_t>> rows,
                               std::uint8_t registered, bool mismatch, bool needs_attention);
  void set_restart_available(bool available);
  // The server clock's time and whether both documents exist as plain files.
  void set_clock_and_documents(const std::filesystem::path& lease_trust,
                               const std::filesystem::path& network);
  void set_settings_view(const SettingsView& settings);
  void set_settings_view(const local_stores::Settings& settings) {
    set_settings_view(SettingsView::of(settings));
  }
  // The displays of this computer, then the settings.
  void set_displays_and_settings(const SettingsView& settings);
  // Only while no host session runs: 0, or an id the display list holds.
  void select_display(std::uint32_t display);
  void set_share_listing(std::vector<std::string> names, bool available);
  void set_audio_switch(std::uint8_t index, bool on);
  void set_audio_switches(std::array<bool, 3> switches);
  void set_audio_state(std::optional<std::string> notice, std::array<bool, 9> flags);
  // The GUI says whether the recording notice is on the screen; without an
  // announced recording it counts as not drawn (the flag is cleared).
  void set_recording_notice_drawn(bool drawn);
  bool recording_notice_drawn() const;

  // --- Notices and status texts (app_notices.cpp) ---

  void set_update_notice(std::string text);
  void show_update_checking();
  void show_update_current();
  void show_update_ready();
  void show_update_failure(const AnyError& error);
  void show_update_start_error(const AnyError& error);
  void show_update_not_started();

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

  void clear_enrollment_error();
  void begin_enrollment();
  void set_enrollment_error(std::string text);
  void set_enrollment_notice(std::string text);
  void end_enrollment();
  void restart_enrollment();

  void set_print_offer_result(bool sent, std::string_view name);

  void set_power_status(PowerStatus status);
  void clear_power_status();

  // The state behind its lock, for the agent's own operations and tests.
  base::Guarded<AppState>& state() { return state_; }

  // --- AppLink (the local stores publish and read through these) ---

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
  // A transfer's outcome as the agent's notice, shown in the frame a quarter
  // of a second ahead (RepaintPace): a batch of small files ends one file
  // after another, and a frame for each would copy the whole table each time.
  void set_transfer_outcome_notice(std::string text);
  void pause_capabilities(const std::vector<std::uint8_t>& old_set,
                          const std::vector<std::uint8_t>& new_set, bool saved) override;
  std::optional<local_stores::KeyChangePrompt> key_prompt() const override;
  std::optional<local_stores::ActiveHostSession> active_host_session() const override;

 private:
  void set_agent_notice_text(std::string_view text);

  // The change discipline: lock, change unless poisoned, unlock, repaint
  // (at once, or in the frame a quarter of a second ahead).
  template <class F>
  void change(F&& fn, FrameWhen when = FrameWhen::AtOnce) {
    {
      auto guard = state_.lock();
      if (!guard.was_poisoned()) {
        fn(*guard);
      }
    }
    if (when == FrameWhen::Soon) {
      request_repaint_soon();
    } else {
      request_repaint();
    }
  }
  // The same for a publish that may leave the state as it was: `fn` says
  // whether it changed anything, and an unchanged state wakes nobody (a
  // frame of the same state draws the same picture).
  template <class F>
  void change_if(F&& fn) {
    bool changed = true;  // a poisoned record still repaints, as every change
    {
      auto guard = state_.lock();
      if (!guard.was_poisoned()) {
        changed = fn(*guard);
      }
    }
    if (changed) {
      request_repaint();
    }
  }

  using ExtrasSlot =
      std::optional<std::pair<std::string, std::shared_ptr<session_extras::ExtrasShared>>>;

  std::string client_dir_text_;
  std::unique_ptr<local_stores::FavoritesStore> favorites_;
  mutable base::Guarded<AppState> state_;
  mutable base::Guarded<std::function<void()>> repaint_hook_;
  mutable base::Guarded<std::function<void(double)>> repaint_after_hook_;
  RepaintPace pace_;
  mutable base::Guarded<std::deque<RuntimeCommand>> runtime_commands_;
  mutable base::Guarded<ExtrasSlot> extras_slot_;
  mutable base::Guarded<std::optional<AttachedTable>> transfer_slot_;
  mutable TransferViewCache transfer_views_;
  std::atomic<bool> stop_{false};
};

AppSnapshot snapshot_app_state(const AppShared& app);

// Installs a transfer table's three observers: each marks the copy `app`
// keeps of the table out of date and asks for a frame (progress and a
// running batch's rows soon, the rest, a batch's start and end among them,
// at once), then calls `also` (when given). Only `app` weakly is kept.
void observe_transfer_table(file_transfer::TransferTable& table, std::weak_ptr<AppShared> app,
                            std::function<void()> also);

// The nine digits after the last " · " of a display label (spaces removed),
// or none.
std::optional<std::string> code_from_label(std::string_view label);

}  // namespace ostrel::agent
