#pragma once

// The two extras handlers. Each lives for one peer connection, runs on one
// thread (the host's peer driver thread, the viewer's session thread) and is
// driven by drain_extras_events: it turns received messages into changes of
// the session's ExtrasShared record and the record's queued requests into
// messages.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/clock.hpp"
#include "ostrel/session-extras/channel.hpp"
#include "ostrel/session-extras/remote_shell.hpp"
#include "ostrel/session-extras/state.hpp"
#include "ostrel/session-extras/tunnels.hpp"

namespace ostrel::session_extras {

// What the host session's lease says, asked on every pass.
class ExtrasLeaseGate {
 public:
  virtual ~ExtrasLeaseGate() = default;
  // The session holds remote_terminal / tcp_tunnel and the lease is valid.
  virtual bool terminal_allowed() = 0;
  virtual bool tunnel_allowed() = 0;
  // Input from the supporter was applied within the last 3 seconds.
  virtual bool remote_input_recent() = 0;
};

// Records one usage event (event name, outcome).
using UsageSink = std::function<void(std::string_view event, std::string_view outcome)>;

// Passes each distinct (event, outcome) pair on once.
class UsageOnce {
 public:
  explicit UsageOnce(UsageSink sink) : sink_(std::move(sink)) {}
  void record(std::string_view event, std::string_view outcome);

 private:
  UsageSink sink_;
  std::set<std::pair<std::string, std::string>> seen_;
};

inline constexpr std::size_t kChatReceiveLimit = 20;
inline constexpr auto kChatReceiveWindow = std::chrono::seconds(10);

struct HostExtrasSetup {
  // The session's record (from the agent's per-session slot); none: no handler.
  std::shared_ptr<ExtrasShared> shared;
  // Nothing is allowed without a gate.
  std::shared_ptr<ExtrasLeaseGate> gate;
  // Empty: the login shell on a pseudo terminal.
  ShellSpawner spawner;
  UsageSink usage;
  // The supporter's display name, when the agent's current session is this one.
  std::optional<std::string> peer_label;
  const base::Clock* clock = nullptr;  // the system clock when none
};

class HostExtrasHandler final : public ExtrasHandler {
 public:
  explicit HostExtrasHandler(HostExtrasSetup setup);
  // Ends the shell; with features received, the record shows the session ended.
  ~HostExtrasHandler() override;

  void on_features(ExtrasFeatures features) override;
  int on_message(ExtrasMessage&& message) override;
  void pump() override;
  std::optional<ExtrasMessage> next_outgoing() override;

  bool shell_running() const { return shell_ != nullptr; }
  HostTunnelTable& tunnels() { return tunnels_; }
  std::size_t outgoing_size() const { return outgoing_.size(); }

 private:
  void close_terminal(std::string_view reason, bool send);
  void on_terminal_open(const TerminalOpen& open);
  void on_terminal_input(const TerminalInput& input);
  void record_tunnel(TunnelOutcome outcome);

  const base::Clock& clock_;
  std::shared_ptr<ExtrasShared> shared_;
  std::shared_ptr<ExtrasLeaseGate> gate_;
  ShellSpawner spawner_;
  UsageOnce usage_;
  Outgoing outgoing_;
  RateWindow chat_window_{kChatReceiveWindow, kChatReceiveLimit};
  bool overflow_noticed_ = false;
  std::unique_ptr<RemoteShell> shell_;
  HostTunnelTable tunnels_;
  ExtrasFeatures features_;
  bool features_received_ = false;
};

// None when there is no record.
std::unique_ptr<HostExtrasHandler> new_host_extras_handler(HostExtrasSetup setup);

// The terminal's answers to the shell's queries (device attributes, status,
// cursor position) wait for the channel at most this many bytes in all; the
// answers to output that finds them over it are dropped, so a host that
// floods the viewer with queries cannot make it hold more.
inline constexpr std::size_t kMaxWaitingTerminalReplies = 65'536;

struct ViewerExtrasSetup {
  std::shared_ptr<ExtrasShared> shared;  // the viewer session's record
  UsageSink usage;
  const base::Clock* clock = nullptr;
};

class ViewerExtrasHandler final : public ExtrasHandler {
 public:
  explicit ViewerExtrasHandler(ViewerExtrasSetup setup);
  // Closes every tunnel socket (tunnels go back to waiting) and shows the
  // link as lost.
  ~ViewerExtrasHandler() override;

  void on_features(ExtrasFeatures features) override;
  int on_message(ExtrasMessage&& message) override;
  void pump() override;
  std::optional<ExtrasMessage> next_outgoing() override;

  ViewerTunnelTable& tunnels() { return tunnels_; }
  // Bytes of terminal replies queued and not yet taken by next_outgoing().
  std::size_t waiting_terminal_replies() const { return reply_bytes_; }

 private:
  const base::Clock& clock_;
  std::shared_ptr<ExtrasShared> shared_;
  UsageOnce usage_;
  Outgoing outgoing_;
  // The queued replies: each one's place in the sequence of all messages
  // ever queued (messages are only appended) and its size.
  std::deque<std::pair<std::uint64_t, std::size_t>> reply_marks_;
  std::uint64_t taken_ = 0;  // messages taken from outgoing_ so far
  std::size_t reply_bytes_ = 0;
  RateWindow chat_window_{kChatReceiveWindow, kChatReceiveLimit};
  bool overflow_noticed_ = false;
  ViewerTunnelTable tunnels_;
  ExtrasFeatures features_;
  bool features_received_ = false;
};

}  // namespace ostrel::session_extras
