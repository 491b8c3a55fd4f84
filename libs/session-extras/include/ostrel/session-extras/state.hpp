#pragma once

// The one shared record through which chat, the remote terminal and TCP
// tunnels of one session meet the GUI. ExtrasShared holds the model
// (ExtrasState) behind one lock and the GUI's repaint hook behind another;
// the handlers change it only through the operations below, each holding the
// state lock for its own change alone. An operation that changes what the
// GUI shows adds to `generation` and then, with no lock held, calls the hook.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/session-extras/message.hpp"
#include "ostrel/session-extras/terminal_screen.hpp"

namespace ostrel::session_extras {

inline constexpr std::size_t kChatEntries = 500;
inline constexpr std::size_t kMaxTunnels = 8;

// A queue of monotonic stamps: asked at t it first forgets the stamps that
// are at least `window` old; with `limit` stamps left it refuses (recording
// nothing), else it records t and allows.
struct RateWindow {
  RateWindow(std::chrono::nanoseconds w, std::size_t l) : window(w), limit(l) {}
  bool allow(base::MonoTime t);

  std::deque<base::MonoTime> stamps;
  std::chrono::nanoseconds window;
  std::size_t limit;
};

enum class ChatEntryKind : std::uint8_t { Sent = 0, Received = 1, Notice = 2 };

struct ChatEntry {
  std::string text;
  std::uint64_t time = 0;  // Unix seconds, 0 before 1970
  ChatEntryKind kind = ChatEntryKind::Sent;
};

struct ChatLog {
  std::deque<ChatEntry> entries;  // at most 500; the oldest goes first
  std::optional<std::string> preview;
  std::uint64_t unread = 0;

  void push(ChatEntryKind kind, std::string text, std::uint64_t time);
  void mark_read() {
    unread = 0;
    preview.reset();
  }
};

enum class ShellChoice : std::uint8_t { Default = 0, CommandPrompt = 1, PowerShell = 2 };

// "Varsayılan kabuk", "Komut İstemi (cmd.exe)" (both localised) or "PowerShell".
std::string shell_choice_label(std::uint8_t choice);

struct TerminalStatus {
  enum Kind : std::uint8_t { Idle, Opening, Open, Closed };
  Kind kind = Idle;
  std::string reason;  // Closed only

  static TerminalStatus closed(std::string why) { return {Closed, std::move(why)}; }
  bool running() const { return kind == Opening || kind == Open; }
  friend bool operator==(const TerminalStatus&, const TerminalStatus&) = default;
};

struct TerminalInputCommand {
  std::string bytes;
};
struct TerminalOpenCommand {
  ShellChoice shell = ShellChoice::Default;
};
struct TerminalResizeCommand {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct TerminalCloseCommand {};
using TerminalCommand = std::variant<TerminalInputCommand, TerminalOpenCommand,
                                     TerminalResizeCommand, TerminalCloseCommand>;

struct TunnelStatus {
  enum Kind : std::uint32_t { Waiting = 0, Active = 1, Refused = 2, Failed = 3 };
  Kind kind = Waiting;
  std::string reason;  // Refused and Failed

  friend bool operator==(const TunnelStatus&, const TunnelStatus&) = default;
};

struct TunnelEntry {
  TunnelStatus status;
  std::string host;  // as typed
  std::uint64_t connections = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint16_t id = 0;
  std::uint16_t local_port = 0;  // 0 in host entries
  std::uint16_t target_port = 0;
};

struct TunnelOpenCommand {
  std::string host;
  std::uint16_t local_port = 0;
  std::uint16_t target_port = 0;
};
struct TunnelCloseCommand {
  std::uint16_t id = 0;
};
using TunnelCommand = std::variant<TunnelOpenCommand, TunnelCloseCommand>;

struct PendingTunnelRequest {
  std::string host;
  std::uint16_t id = 0;
  std::uint16_t port = 0;
};

struct TunnelAnswer {
  std::uint16_t id = 0;
  std::uint8_t approve = 0;  // 1 approve, 0 refuse
};

struct ApprovedDestination {
  std::string host;
  std::uint16_t port = 0;
};

struct TunnelCounters {
  std::uint16_t id = 0;
  std::uint64_t connections = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
};

struct ExtrasState {
  std::uint64_t generation = 0;
  std::uint8_t chat_enabled = 0;
  std::uint8_t terminal_enabled = 0;
  std::uint8_t tunnel_enabled = 0;
  std::uint8_t terminal_permitted = 0;
  std::uint8_t tunnel_permitted = 0;
  std::uint8_t chat_focused = 0;
  std::string peer_label;

  ChatLog chat;
  std::deque<std::string> chat_outbox;
  RateWindow chat_send_window{std::chrono::seconds(10), 10};

  TerminalScreen screen;
  TerminalStatus terminal_status;
  ShellChoice terminal_shell = ShellChoice::Default;
  // Host: the name of the shell that was started ("bash"), and why the last
  // request for one was refused (empty: none was).
  std::string terminal_shell_name;
  std::string terminal_refusal;
  std::optional<std::uint64_t> terminal_opened_at;
  std::deque<TerminalCommand> terminal_commands;

  std::vector<TunnelEntry> tunnels;
  std::uint16_t next_tunnel_id = 1;
  std::deque<TunnelCommand> tunnel_commands;
  std::vector<PendingTunnelRequest> pending_requests;
  std::deque<TunnelAnswer> tunnel_answers;
  std::vector<ApprovedDestination> approved_destinations;
};

ExtrasState new_extras_state();

// What the host handler takes from the record once per pass.
struct HostRequests {
  std::vector<std::string> chat;
  bool close_terminal = false;
  bool permissions_changed = false;
};

struct ViewerRequests {
  std::vector<std::string> chat;
  std::vector<TerminalCommand> terminal;
  std::vector<TunnelCommand> tunnels;
  bool terminal_permitted = false;
};

struct TunnelDecisions {
  std::vector<TunnelAnswer> answers;
  std::vector<std::uint16_t> closed;
};

// The answer of the chat composer's check.
enum class ChatSendCheck : std::uint8_t {
  Empty = 0,        // nothing left after normalising
  TooLong = 1,      // more than 4,096 bytes
  TooFast = 2,      // the send window (10 in 10 s) refused
  Unavailable = 3,  // chat is not negotiated
  Queued = 4,
};

class ExtrasShared {
 public:
  using Hook = std::function<void()>;

  // An empty record (new_extras_state) without a hook. The clock stamps chat
  // entries, the terminal's start and the send window; it must outlive the
  // record.
  static std::shared_ptr<ExtrasShared> create(const base::Clock& clock = base::system_clock());

  // Replaces the hook (the old one is released); a poisoned hook lock keeps
  // the old hook.
  void set_repaint_hook(Hook hook);
  // The owner's wake-up (the host's peer thread), called after each request
  // of the session windows below; empty: none.
  void set_owner_wake(Hook wake);

  // Reads the state under its lock; f must not call back into the record.
  template <typename F>
  auto read(F&& f) const {
    auto guard = state_.lock();
    return f(std::as_const(*guard));
  }
  std::uint64_t generation() const {
    return read([](const ExtrasState& s) { return s.generation; });
  }

  // ---- features and rights
  void set_peer_label(std::string label);                                       // host
  void set_session_grants(std::string label, bool terminal, bool tunnel);       // viewer
  void set_host_features(ExtrasFeatures features, bool terminal, bool tunnel);  // host
  void set_viewer_features(ExtrasFeatures features);                            // viewer
  void set_permissions(bool terminal, bool tunnel);                             // host
  HostRequests take_host_requests(bool terminal, bool tunnel);                  // host
  ViewerRequests take_viewer_requests();                                        // viewer

  // ---- chat (both sides)
  void push_received_chat(std::string text);
  void push_chat_overflow_notice();

  // ---- terminal
  void mark_terminal_open(ShellChoice shell, std::string shell_name);              // host
  void set_terminal_refused(std::string reason);                                   // host
  void set_terminal_closed(std::string reason);                                    // host
  void host_session_ended();                                                       // host
  std::pair<std::uint16_t, std::uint16_t> begin_terminal_open(ShellChoice shell);  // viewer
  void finish_terminal_open(TerminalStatus status);                                // viewer
  // Whether the screen's title is that text; when it is, the title is emptied.
  bool take_terminal_title(std::string_view title);              // viewer
  std::string feed_terminal_output(std::string_view bytes);      // viewer: the replies
  bool resize_terminal(std::uint16_t cols, std::uint16_t rows);  // viewer
  bool reset_terminal();                                         // viewer
  void mark_remote_shell_closed();                               // viewer
  void viewer_link_lost();                                       // viewer

  // ---- tunnels, viewer
  std::uint16_t take_next_tunnel_id();  // the current value; the counter skips 0
  std::optional<std::uint16_t> tunnel_local_port(std::uint16_t id) const;
  void add_tunnel(TunnelEntry entry);
  void set_tunnel_status(std::uint16_t id, TunnelStatus status);
  void set_tunnel_failed(std::uint16_t id, std::string text);
  void mark_tunnel_closed_by_peer(std::uint16_t id);
  void reannounce_tunnels(std::deque<ExtrasMessage>& outgoing);
  void suspend_tunnels();
  std::vector<std::uint16_t> active_tunnel_ids() const;
  std::vector<std::uint16_t> tunnel_ids() const;
  bool remove_active_tunnel(std::uint16_t id);

  // ---- tunnels, both sides
  bool tunnel_counters_differ(const std::vector<TunnelCounters>& counters) const;
  void update_tunnel_counters(const std::vector<TunnelCounters>& counters);

  // ---- tunnels, host
  void remove_tunnel(std::uint16_t id);
  bool is_destination_approved(std::string_view host, std::uint16_t port) const;
  void push_pending_request(std::string host, std::uint16_t id, std::uint16_t port);
  std::optional<PendingTunnelRequest> take_pending_request(std::uint16_t id);
  void add_approved_tunnel(std::string host, std::uint16_t id, std::uint16_t port);
  TunnelDecisions take_tunnel_decisions();
  void drop_tunnel_approvals();
  void forget_tunnel(std::uint16_t id);
  void clear_tunnels();

  // ---- the session windows (GUI thread; never call the hook, each request
  // calls the owner's wake-up)
  // Nothing when queued, else the localised reason.
  std::optional<std::string> request_port_forward(std::uint16_t local_port,
                                                  std::string_view target_host,
                                                  std::uint16_t target_port);
  void push_terminal_open(ShellChoice shell);
  void push_terminal_input(std::string bytes);
  void push_terminal_close_command();
  void push_terminal_resize(std::uint16_t cols, std::uint16_t rows);
  void close_forward(std::uint16_t id);
  void answer_tunnel_request(std::uint16_t id, bool approve);
  ChatSendCheck check_chat_message(std::string_view text);
  void set_chat_window_focused(bool focused);
  // chat_enabled in bits 0..7; terminal_permitted (when terminal_enabled) in
  // bits 8..15; tunnel_permitted (when tunnel_enabled) in bits 16..23.
  std::uint32_t session_tools_offered() const;

  explicit ExtrasShared(const base::Clock& clock) : clock_(clock) {}

 private:
  // Changes under the lock, counts the change and calls the hook.
  template <typename F>
  auto change(F&& f) {
    using R = decltype(f(std::declval<ExtrasState&>()));
    if constexpr (std::is_void_v<R>) {
      {
        auto guard = state_.lock();
        f(*guard);
        ++guard->generation;
      }
      wake();
    } else {
      std::optional<R> result;
      {
        auto guard = state_.lock();
        result.emplace(f(*guard));
        ++guard->generation;
      }
      wake();
      return std::move(*result);
    }
  }
  // Changes under the lock without counting or waking.
  template <typename F>
  auto quiet(F&& f) {
    auto guard = state_.lock();
    return f(*guard);
  }
  // A request of a session window: quiet, then the owner's wake-up.
  template <typename F>
  auto request(F&& f) {
    struct After {
      const ExtrasShared& self;
      ~After() { self.wake_owner(); }
    } after{*this};
    return quiet(std::forward<F>(f));
  }
  void wake();
  void wake_owner() const;
  std::uint64_t now_seconds() const { return base::unix_seconds(clock_.wall_now()); }

  mutable base::Guarded<ExtrasState> state_{new_extras_state()};
  base::Guarded<std::shared_ptr<const Hook>> hook_;
  mutable base::Guarded<std::shared_ptr<const Hook>> owner_wake_;
  const base::Clock& clock_;
};

}  // namespace ostrel::session_extras
