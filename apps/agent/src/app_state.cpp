/*
 * Keeps the application state behind one lock and the repaint hook behind another. Setters pass
 * their edit as a lambda to change, and readers get copies, so no reference to the guarded state
 * leaves these methods. Where a lock is taken here, a poisoned one counts as nothing to read:
 * snapshot gives a default state, the optional getters give none and request_repaint returns.
 */
#include "app_state.hpp"

#include <algorithm>
#include <utility>

namespace ostrel::agent {

AppShared::AppShared(std::string client_dir_text)
    : client_dir_text_(std::move(client_dir_text)),
      favorites_(local_stores::load_favorites(client_dir_text_)) {}

void AppShared::set_repaint_hook(std::function<void()> hook) {
  auto guard = repaint_hook_.lock();
  if (!guard.was_poisoned()) {
    *guard = std::move(hook);
  }
}

// The hook is copied under the lock and called after its release, so a slow hook does not block
// others and one that calls set_repaint_hook does not meet a lock its own thread holds.
void AppShared::request_repaint() {
  std::function<void()> hook;
  {
    auto guard = repaint_hook_.lock();
    if (guard.was_poisoned()) {
      return;
    }
    hook = *guard;
  }
  if (hook) {
    hook();
  }
}

AppState AppShared::snapshot() const {
  auto guard = state_.lock();
  if (guard.was_poisoned()) {
    return AppState{};
  }
  return *guard;
}

AppState snapshot_app_state(const AppShared& app) {
  return app.snapshot();
}

void AppShared::set_settings_view(const local_stores::Settings& s) {
  change([&](AppState& st) {
    st.background = s.background;
    st.autostart = s.autostart;
    st.file_sharing = s.file_sharing;
    st.own_account = s.own_account;
    st.theme_mode = local_stores::appearance_index(s.theme);
    st.language = s.language;
  });
}

void AppShared::set_trust_lists(local_stores::TrustLists lists) {
  change([&](AppState& st) {
    st.known_devices = std::move(lists.known_devices);
    st.blocked_devices = std::move(lists.blocked_devices);
    // The sense is turned round: the lists store "off", the state stores "accept".
    st.accept_requests = !lists.incoming_requests_off;
    st.known_devices_unreadable = lists.trust_unreadable;
  });
}

void AppShared::set_block_targets(std::vector<local_stores::BlockTarget> targets) {
  change([&](AppState& st) { st.blocked_list = std::move(targets); });
}

void AppShared::set_key_verdict(local_stores::KeyVerdict verdict) {
  change([&](AppState& st) { st.supporter_key_state = verdict; });
}

void AppShared::show_key_prompt(local_stores::KeyChangePrompt prompt) {
  change([&](AppState& st) {
    st.key_prompt = std::move(prompt);
    st.supporter_key_state = local_stores::kKeyUnknown;
  });
}

// Leaves supporter_key_state as it is, whereas dismiss_key_prompt also sets it to kKeyNew.
void AppShared::clear_key_prompt() {
  change([](AppState& st) { st.key_prompt.reset(); });
}

void AppShared::dismiss_key_prompt() {
  change([](AppState& st) {
    st.key_prompt.reset();
    st.supporter_key_state = local_stores::kKeyNew;
  });
}

// The peer is compared so that a late answer cannot land on a prompt that now concerns someone
// else. The prompt stays in place with its decision, where key_prompt can read it.
void AppShared::answer_key_prompt(std::string_view peer, std::uint8_t decision) {
  change([&](AppState& st) {
    if (st.key_prompt && st.key_prompt->peer == peer) {
      st.key_prompt->decision = decision;
    }
  });
}

void AppShared::set_grant_rows(std::vector<local_stores::GrantRow> rows, bool automatic_access_off,
                               bool device_key_loaded) {
  change([&](AppState& st) {
    st.grant_rows = std::move(rows);
    st.grants_unsaved = automatic_access_off;
    st.grants_usable = device_key_loaded;
  });
}

void AppShared::set_agent_notice(std::string text) {
  change([&](AppState& st) {
    st.agent_notice = std::move(text);
    st.agent_notice_seen = false;
    st.enrolling = false;
  });
}

// Applies the difference of the two sets to the running session. With old {1,2}, new {2,3},
// granted {1,2,3} and paused {3}, capability 1 becomes paused and 3 is released, leaving {1}; if
// saved is false, 3 stays and the result is {3,1}.
void AppShared::pause_capabilities(const std::vector<std::uint8_t>& old_set,
                                   const std::vector<std::uint8_t>& new_set, bool saved) {
  auto has = [](const std::vector<std::uint8_t>& v, std::uint8_t c) {
    return std::find(v.begin(), v.end(), c) != v.end();
  };
  change([&](AppState& st) {
    if (!st.host_session) {
      return;
    }
    auto& s = *st.host_session;
    for (auto c : old_set) {
      // Capability 0 is not paused by this, nor is one the session was never granted; the last
      // test keeps duplicates out of the paused list.
      if (!has(new_set, c) && c != 0 && has(s.granted, c) && !has(s.paused, c)) {
        s.paused.push_back(c);
      }
    }
    if (saved) {
      for (auto c : new_set) {
        if (!has(old_set, c)) {
          std::erase(s.paused, c);
        }
      }
    }
  });
}

std::optional<local_stores::KeyChangePrompt> AppShared::key_prompt() const {
  auto guard = state_.lock();
  if (guard.was_poisoned()) {
    return std::nullopt;
  }
  return guard->key_prompt;
}

// Copies the chosen fields while the guard is held, so the result stays valid after the session
// ends.
std::optional<local_stores::ActiveHostSession> AppShared::active_host_session() const {
  auto guard = state_.lock();
  if (guard.was_poisoned() || !guard->host_session) {
    return std::nullopt;
  }
  const auto& s = *guard->host_session;
  return local_stores::ActiveHostSession{s.session_id,    s.peer_id, s.peer_name,
                                         s.supporter_key, s.granted, s.paused};
}

}  // namespace ostrel::agent
