#pragma once

// What the stores publish into, and read from, the agent's shared state
// (AppShared / AppState). The agent implements this interface on its shared
// object; every publishing call takes the AppState lock, changes the fields
// unless the lock is broken, releases it and then calls the repaint hook (also
// when the lock was broken). No store lock is held while these are called.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::local_stores {

// Verdict on a peer's device key: 0 new, 1 verified, 2 unknown.
using KeyVerdict = std::uint8_t;
inline constexpr KeyVerdict kKeyNew = 0;
inline constexpr KeyVerdict kKeyVerified = 1;
inline constexpr KeyVerdict kKeyUnknown = 2;

struct KeyChangePrompt {
  std::string peer;
  std::string name;
  std::string old_fingerprint;
  std::string new_fingerprint;
  std::uint64_t first_seen = 0;
  std::uint64_t deadline = 0;
  std::uint8_t decision = 2;  // 2 waiting, 1 accepted, 0 refused
  friend bool operator==(const KeyChangePrompt&, const KeyChangePrompt&) = default;
};

struct KnownDeviceRow {
  std::string id;
  std::string name;
  std::string fingerprint;
  std::optional<std::string> block_key;
  std::optional<std::string> code;
  std::uint64_t first_seen = 0;
  std::uint64_t last_seen = 0;
  bool is_supporter = false;
  friend bool operator==(const KnownDeviceRow&, const KnownDeviceRow&) = default;
};

struct BlockedDeviceRow {
  std::string key;
  std::string name;
  std::string kind;
  std::uint64_t blocked_at = 0;
  friend bool operator==(const BlockedDeviceRow&, const BlockedDeviceRow&) = default;
};

struct BlockTarget {
  std::string session_id;
  std::string key;
  std::string name;
  friend bool operator==(const BlockTarget&, const BlockTarget&) = default;
};

struct GrantRow {
  std::string controller_id;
  std::vector<std::uint8_t> capabilities;  // capability codes
  std::optional<std::string> code_viewer_name;
  friend bool operator==(const GrantRow&, const GrantRow&) = default;
};

struct TrustLists {
  std::vector<KnownDeviceRow> known_devices;
  std::vector<BlockedDeviceRow> blocked_devices;
  bool incoming_requests_off = false;
  bool trust_unreadable = false;
};

// The active host session as the stores see it in a copy of AppState.
struct ActiveHostSession {
  std::string peer_id;        // the identifier the session is linked under (its session id)
  std::string controller_id;  // "guest_desktop" for a code connection
  std::string label;          // the requester's name
  std::optional<std::string> supporter_key;
  std::vector<std::uint8_t> granted;
  std::vector<std::uint8_t> paused;
};

class AppLink {
 public:
  virtual ~AppLink() = default;

  virtual void set_trust_lists(TrustLists lists) = 0;
  virtual void set_block_targets(std::vector<BlockTarget> targets) = 0;
  virtual void set_key_verdict(KeyVerdict verdict) = 0;
  // Replaces any earlier question and sets the verdict to unknown.
  virtual void show_key_prompt(KeyChangePrompt prompt) = 0;
  // Removes the question, leaving the verdict.
  virtual void clear_key_prompt() = 0;
  // Removes the question and sets the verdict to new.
  virtual void dismiss_key_prompt() = 0;
  // Sets the decision of the question when its peer is the given one.
  virtual void answer_key_prompt(std::string_view peer, std::uint8_t decision) = 0;
  virtual void set_grant_rows(std::vector<GrantRow> rows, bool automatic_access_off,
                              bool device_key_loaded) = 0;
  virtual void set_agent_notice(std::string text) = 0;
  // Applies an edited grant to the running session (pausing removed rights,
  // resuming added ones when the grant was saved).
  virtual void pause_capabilities(const std::vector<std::uint8_t>& old_set,
                                  const std::vector<std::uint8_t>& new_set, bool saved) = 0;
  virtual void request_repaint() = 0;

  // Read from a copy of AppState (nothing when the lock is broken).
  virtual std::optional<KeyChangePrompt> key_prompt() const = 0;
  virtual std::optional<ActiveHostSession> active_host_session() const = 0;
};

}  // namespace ostrel::local_stores
