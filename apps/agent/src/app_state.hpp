#pragma once

// The agent's shared object (AppShared) and the shared state the GUI draws
// from copies (AppState), as far as the local stores publish into them. The
// agent core grows both; every change goes through a named operation that
// locks, changes (unless the lock is broken), unlocks and then calls the
// repaint hook.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
};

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
  void begin_host_session(HostSessionView session);
  void end_host_session();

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
  template <class F>
  void change(F&& fn);

  std::string client_dir_text_;
  std::unique_ptr<local_stores::FavoritesStore> favorites_;
  mutable base::Guarded<AppState> state_;
  mutable base::Guarded<std::function<void()>> repaint_hook_;
};

AppState snapshot_app_state(const AppShared& app);

}  // namespace ostrel::agent
