#include "ostrel/session-extras/state.hpp"

#include <algorithm>

#include "ostrel/i18n/i18n.hpp"
#include "texts.hpp"

namespace ostrel::session_extras {
namespace {

std::string localised(std::string_view text) {
  return std::string(i18n::tr(text));
}

TunnelEntry* find_tunnel(ExtrasState& s, std::uint16_t id) {
  for (auto& t : s.tunnels) {
    if (t.id == id) {
      return &t;
    }
  }
  return nullptr;
}

void close_running_terminal(ExtrasState& s, std::string_view reason) {
  if (s.terminal_status.running()) {
    s.terminal_status = TerminalStatus::closed(localised(reason));
  }
}

}  // namespace

bool RateWindow::allow(base::MonoTime t) {
  while (!stamps.empty() && t - stamps.front() >= window) {
    stamps.pop_front();
  }
  if (stamps.size() >= limit) {
    return false;
  }
  stamps.push_back(t);
  return true;
}

void ChatLog::push(ChatEntryKind kind, std::string text, std::uint64_t time) {
  if (kind == ChatEntryKind::Received) {
    if (unread != UINT64_MAX) {
      ++unread;
    }
    preview = text;
  }
  if (entries.size() >= kChatEntries) {
    entries.pop_front();
  }
  entries.push_back(ChatEntry{std::move(text), time, kind});
}

std::string shell_choice_label(std::uint8_t choice) {
  if (choice == 0) {
    return localised(text::kDefaultShell);
  }
  if (choice == 1) {
    return localised(text::kCommandPrompt);
  }
  return "PowerShell";
}

ExtrasState new_extras_state() {
  return ExtrasState{};
}

std::shared_ptr<ExtrasShared> ExtrasShared::create(const base::Clock& clock) {
  return std::make_shared<ExtrasShared>(clock);
}

void ExtrasShared::set_repaint_hook(Hook hook) {
  auto fresh = std::make_shared<const Hook>(std::move(hook));
  if (auto guard = hook_.try_lock_clean()) {
    **guard = std::move(fresh);
  }
}

void ExtrasShared::set_owner_wake(Hook wake) {
  auto fresh = std::make_shared<const Hook>(std::move(wake));
  if (auto guard = owner_wake_.try_lock_clean()) {
    **guard = std::move(fresh);
  }
}

void ExtrasShared::wake_owner() const {
  std::shared_ptr<const Hook> wake;
  if (auto guard = owner_wake_.try_lock_clean()) {
    wake = **guard;
  }
  if (wake && *wake) {
    (*wake)();
  }
}

void ExtrasShared::wake() {
  std::shared_ptr<const Hook> hook;
  if (auto guard = hook_.try_lock_clean()) {
    hook = **guard;
  }
  if (hook && *hook) {
    (*hook)();
  }
}

// ------------------------------------------------------ features and rights

void ExtrasShared::set_peer_label(std::string label) {
  quiet([&](ExtrasState& s) { s.peer_label = std::move(label); });
}

void ExtrasShared::set_session_grants(std::string label, bool terminal, bool tunnel) {
  change([&](ExtrasState& s) {
    s.peer_label = std::move(label);
    s.terminal_permitted = terminal;
    s.tunnel_permitted = tunnel;
  });
}

void ExtrasShared::set_host_features(ExtrasFeatures f, bool terminal, bool tunnel) {
  change([&](ExtrasState& s) {
    s.chat_enabled = f.chat;
    s.terminal_enabled = f.terminal;
    s.tunnel_enabled = f.tunnel;
    s.terminal_permitted = terminal;
    s.tunnel_permitted = tunnel;
  });
}

void ExtrasShared::set_viewer_features(ExtrasFeatures f) {
  change([&](ExtrasState& s) {
    s.chat_enabled = f.chat;
    s.terminal_enabled = f.terminal;
    s.tunnel_enabled = f.tunnel;
    close_running_terminal(s, text::kLinkRenewed);
    s.terminal_commands.clear();
  });
}

void ExtrasShared::set_permissions(bool terminal, bool tunnel) {
  change([&](ExtrasState& s) {
    s.terminal_permitted = terminal;
    s.tunnel_permitted = tunnel;
  });
}

HostRequests ExtrasShared::take_host_requests(bool terminal, bool tunnel) {
  return quiet([&](ExtrasState& s) {
    HostRequests r;
    r.chat.assign(std::make_move_iterator(s.chat_outbox.begin()),
                  std::make_move_iterator(s.chat_outbox.end()));
    s.chat_outbox.clear();
    for (const auto& c : s.terminal_commands) {
      r.close_terminal = r.close_terminal || std::holds_alternative<TerminalCloseCommand>(c);
    }
    s.terminal_commands.clear();
    r.permissions_changed =
        (s.terminal_permitted != 0) != terminal || (s.tunnel_permitted != 0) != tunnel;
    return r;
  });
}

ViewerRequests ExtrasShared::take_viewer_requests() {
  return quiet([&](ExtrasState& s) {
    ViewerRequests r;
    r.chat.assign(std::make_move_iterator(s.chat_outbox.begin()),
                  std::make_move_iterator(s.chat_outbox.end()));
    r.terminal.assign(std::make_move_iterator(s.terminal_commands.begin()),
                      std::make_move_iterator(s.terminal_commands.end()));
    r.tunnels.assign(std::make_move_iterator(s.tunnel_commands.begin()),
                     std::make_move_iterator(s.tunnel_commands.end()));
    s.chat_outbox.clear();
    s.terminal_commands.clear();
    s.tunnel_commands.clear();
    r.terminal_permitted = s.terminal_permitted != 0;
    return r;
  });
}

// --------------------------------------------------------------------- chat

void ExtrasShared::push_received_chat(std::string text) {
  const auto now = now_seconds();
  change([&](ExtrasState& s) {
    s.chat.push(ChatEntryKind::Received, std::move(text), now);
    if (s.chat_focused) {
      s.chat.mark_read();
    }
  });
}

void ExtrasShared::push_chat_overflow_notice() {
  const auto now = now_seconds();
  change([&](ExtrasState& s) {
    s.chat.push(ChatEntryKind::Notice, localised(text::kChatOverflow), now);
  });
}

// ----------------------------------------------------------------- terminal

void ExtrasShared::mark_terminal_open(ShellChoice shell, std::string shell_name) {
  const auto now = now_seconds();
  change([&](ExtrasState& s) {
    s.terminal_status = TerminalStatus{TerminalStatus::Open, {}};
    s.terminal_shell = shell;
    s.terminal_shell_name = std::move(shell_name);
    s.terminal_refusal.clear();
    s.terminal_opened_at = now;
  });
}

void ExtrasShared::set_terminal_refused(std::string reason) {
  change([&](ExtrasState& s) { s.terminal_refusal = std::move(reason); });
}

void ExtrasShared::set_terminal_closed(std::string reason) {
  change([&](ExtrasState& s) {
    s.terminal_status = TerminalStatus::closed(std::move(reason));
    s.terminal_opened_at.reset();
  });
}

void ExtrasShared::host_session_ended() {
  change([&](ExtrasState& s) {
    s.chat_enabled = s.terminal_enabled = s.tunnel_enabled = 0;
    if (s.terminal_status.kind == TerminalStatus::Open) {
      s.terminal_status = TerminalStatus::closed(localised(text::kSessionEnded));
    }
    s.terminal_opened_at.reset();
    s.terminal_refusal.clear();
    s.tunnels.clear();
    s.pending_requests.clear();
    s.tunnel_answers.clear();
  });
}

std::pair<std::uint16_t, std::uint16_t> ExtrasShared::begin_terminal_open(ShellChoice shell) {
  return change([&](ExtrasState& s) {
    s.terminal_status = TerminalStatus{TerminalStatus::Opening, {}};
    s.terminal_shell = shell;
    const auto cols = static_cast<std::uint16_t>(s.screen.cols());
    const auto rows = static_cast<std::uint16_t>(s.screen.rows());
    s.screen = TerminalScreen(cols, rows);
    return std::pair<std::uint16_t, std::uint16_t>(
        static_cast<std::uint16_t>(std::clamp<int>(cols, 10, 500)),
        static_cast<std::uint16_t>(std::clamp<int>(rows, 3, 300)));
  });
}

void ExtrasShared::finish_terminal_open(TerminalStatus status) {
  change([&](ExtrasState& s) {
    if (s.terminal_status.kind == TerminalStatus::Opening) {
      s.terminal_status = std::move(status);
    }
  });
}

bool ExtrasShared::take_terminal_title(std::string_view title) {
  return change([&](ExtrasState& s) {
    if (s.screen.title() != title) {
      return false;
    }
    s.screen.feed("\x1b]0;\x07");
    (void)s.screen.take_replies();
    return true;
  });
}

std::string ExtrasShared::feed_terminal_output(std::string_view bytes) {
  return change([&](ExtrasState& s) {
    s.screen.feed(bytes);
    return s.screen.take_replies();
  });
}

bool ExtrasShared::resize_terminal(std::uint16_t cols, std::uint16_t rows) {
  return change([&](ExtrasState& s) {
    s.screen.resize(cols, rows);
    return s.terminal_status.running();
  });
}

bool ExtrasShared::reset_terminal() {
  return change([&](ExtrasState& s) {
    const bool was = s.terminal_status.running();
    s.terminal_status = TerminalStatus{};
    return was;
  });
}

void ExtrasShared::mark_remote_shell_closed() {
  change([&](ExtrasState& s) {
    if (s.terminal_status.kind != TerminalStatus::Idle) {
      s.terminal_status = TerminalStatus::closed(localised(text::kRemoteShellClosed));
    }
  });
}

void ExtrasShared::viewer_link_lost() {
  change([&](ExtrasState& s) {
    s.chat_enabled = s.terminal_enabled = s.tunnel_enabled = 0;
    close_running_terminal(s, text::kLinkLost);
  });
}

// ----------------------------------------------------------- tunnels, viewer

std::uint16_t ExtrasShared::take_next_tunnel_id() {
  return quiet([](ExtrasState& s) {
    const std::uint16_t id = s.next_tunnel_id == 0 ? 1 : s.next_tunnel_id;
    s.next_tunnel_id = id == 65535 ? 1 : static_cast<std::uint16_t>(id + 1);
    return id;
  });
}

std::optional<std::uint16_t> ExtrasShared::tunnel_local_port(std::uint16_t id) const {
  return read([&](const ExtrasState& s) -> std::optional<std::uint16_t> {
    for (const auto& t : s.tunnels) {
      if (t.id == id) {
        return t.local_port;
      }
    }
    return std::nullopt;
  });
}

void ExtrasShared::add_tunnel(TunnelEntry entry) {
  change([&](ExtrasState& s) {
    entry.connections = entry.bytes_sent = entry.bytes_received = 0;
    s.tunnels.push_back(std::move(entry));
  });
}

void ExtrasShared::set_tunnel_status(std::uint16_t id, TunnelStatus status) {
  change([&](ExtrasState& s) {
    if (auto* t = find_tunnel(s, id)) {
      t->status = std::move(status);
    }
  });
}

void ExtrasShared::set_tunnel_failed(std::uint16_t id, std::string text) {
  set_tunnel_status(id, TunnelStatus{TunnelStatus::Failed, std::move(text)});
}

void ExtrasShared::mark_tunnel_closed_by_peer(std::uint16_t id) {
  set_tunnel_status(id,
                    TunnelStatus{TunnelStatus::Refused, std::string(text::kTunnelClosedByPeer)});
}

void ExtrasShared::reannounce_tunnels(std::deque<ExtrasMessage>& outgoing) {
  change([&](ExtrasState& s) {
    for (auto& t : s.tunnels) {
      if (t.status.kind == TunnelStatus::Waiting || t.status.kind == TunnelStatus::Active) {
        t.status = TunnelStatus{TunnelStatus::Waiting, {}};
        outgoing.emplace_back(TunnelOpen{t.id, t.target_port, t.host});
      }
    }
  });
}

void ExtrasShared::suspend_tunnels() {
  change([&](ExtrasState& s) {
    for (auto& t : s.tunnels) {
      if (t.status.kind == TunnelStatus::Active) {
        t.status = TunnelStatus{TunnelStatus::Waiting, {}};
      }
      t.connections = 0;
    }
  });
}

std::vector<std::uint16_t> ExtrasShared::active_tunnel_ids() const {
  return read([](const ExtrasState& s) {
    std::vector<std::uint16_t> ids;
    for (const auto& t : s.tunnels) {
      if (t.status.kind == TunnelStatus::Active) {
        ids.push_back(t.id);
      }
    }
    return ids;
  });
}

std::vector<std::uint16_t> ExtrasShared::tunnel_ids() const {
  return read([](const ExtrasState& s) {
    std::vector<std::uint16_t> ids;
    for (const auto& t : s.tunnels) {
      ids.push_back(t.id);
    }
    return ids;
  });
}

bool ExtrasShared::remove_active_tunnel(std::uint16_t id) {
  return change([&](ExtrasState& s) {
    bool was_running = false;
    std::erase_if(s.tunnels, [&](const TunnelEntry& t) {
      if (t.id != id) {
        return false;
      }
      was_running = was_running || t.status.kind == TunnelStatus::Waiting ||
                    t.status.kind == TunnelStatus::Active;
      return true;
    });
    return was_running;
  });
}

// ------------------------------------------------------ tunnels, both sides

bool ExtrasShared::tunnel_counters_differ(const std::vector<TunnelCounters>& counters) const {
  return read([&](const ExtrasState& s) {
    for (const auto& c : counters) {
      for (const auto& t : s.tunnels) {
        if (t.id == c.id && (t.connections != c.connections || t.bytes_sent != c.bytes_sent ||
                             t.bytes_received != c.bytes_received)) {
          return true;
        }
      }
    }
    return false;
  });
}

void ExtrasShared::update_tunnel_counters(const std::vector<TunnelCounters>& counters) {
  change([&](ExtrasState& s) {
    for (const auto& c : counters) {
      for (auto& t : s.tunnels) {
        if (t.id == c.id) {
          t.connections = c.connections;
          t.bytes_sent = c.bytes_sent;
          t.bytes_received = c.bytes_received;
        }
      }
    }
  });
}

// ------------------------------------------------------------- tunnels, host

void ExtrasShared::remove_tunnel(std::uint16_t id) {
  change([&](ExtrasState& s) {
    std::erase_if(s.tunnels, [&](const TunnelEntry& t) { return t.id == id; });
  });
}

bool ExtrasShared::is_destination_approved(std::string_view host, std::uint16_t port) const {
  return read([&](const ExtrasState& s) {
    return std::any_of(
        s.approved_destinations.begin(), s.approved_destinations.end(),
        [&](const ApprovedDestination& d) { return d.host == host && d.port == port; });
  });
}

void ExtrasShared::push_pending_request(std::string host, std::uint16_t id, std::uint16_t port) {
  change([&](ExtrasState& s) {
    s.pending_requests.push_back(PendingTunnelRequest{std::move(host), id, port});
  });
}

std::optional<PendingTunnelRequest> ExtrasShared::take_pending_request(std::uint16_t id) {
  return change([&](ExtrasState& s) {
    std::optional<PendingTunnelRequest> first;
    std::erase_if(s.pending_requests, [&](PendingTunnelRequest& r) {
      if (r.id != id) {
        return false;
      }
      if (!first) {
        first = std::move(r);
      }
      return true;
    });
    return first;
  });
}

void ExtrasShared::add_approved_tunnel(std::string host, std::uint16_t id, std::uint16_t port) {
  change([&](ExtrasState& s) {
    const bool known =
        std::any_of(s.approved_destinations.begin(), s.approved_destinations.end(),
                    [&](const ApprovedDestination& d) { return d.host == host && d.port == port; });
    if (!known) {
      s.approved_destinations.push_back(ApprovedDestination{host, port});
    }
    std::erase_if(s.tunnels, [&](const TunnelEntry& t) { return t.id == id; });
    TunnelEntry entry;
    entry.status = TunnelStatus{TunnelStatus::Active, {}};
    entry.host = std::move(host);
    entry.id = id;
    entry.target_port = port;
    s.tunnels.push_back(std::move(entry));
  });
}

TunnelDecisions ExtrasShared::take_tunnel_decisions() {
  return quiet([](ExtrasState& s) {
    TunnelDecisions d;
    d.answers.assign(s.tunnel_answers.begin(), s.tunnel_answers.end());
    s.tunnel_answers.clear();
    for (const auto& c : s.tunnel_commands) {
      if (const auto* close = std::get_if<TunnelCloseCommand>(&c)) {
        d.closed.push_back(close->id);
      }
    }
    s.tunnel_commands.clear();
    return d;
  });
}

void ExtrasShared::drop_tunnel_approvals() {
  quiet([](ExtrasState& s) {
    std::erase_if(s.tunnel_answers, [](const TunnelAnswer& a) { return a.approve != 0; });
  });
}

void ExtrasShared::forget_tunnel(std::uint16_t id) {
  change([&](ExtrasState& s) {
    std::erase_if(s.pending_requests, [&](const PendingTunnelRequest& r) { return r.id == id; });
    std::erase_if(s.tunnels, [&](const TunnelEntry& t) { return t.id == id; });
  });
}

void ExtrasShared::clear_tunnels() {
  change([](ExtrasState& s) {
    s.tunnels.clear();
    s.pending_requests.clear();
    s.tunnel_answers.clear();
  });
}

// -------------------------------------------------------- session windows

std::optional<std::string> ExtrasShared::request_port_forward(std::uint16_t local_port,
                                                              std::string_view target_host,
                                                              std::uint16_t target_port) {
  return request([&](ExtrasState& s) -> std::optional<std::string> {
    if (!s.tunnel_enabled || !s.tunnel_permitted) {
      return localised(text::kForwardNotPermitted);
    }
    if (local_port == 0 || target_port == 0) {
      return localised(text::kForwardPortRange);
    }
    if (!is_valid_tunnel_host(target_host)) {
      return localised(text::kForwardBadHost);
    }
    const auto queued_opens = std::count_if(
        s.tunnel_commands.begin(), s.tunnel_commands.end(),
        [](const TunnelCommand& c) { return std::holds_alternative<TunnelOpenCommand>(c); });
    if (s.tunnels.size() + static_cast<std::size_t>(queued_opens) >= kMaxTunnels) {
      return i18n::tr_plural(text::kForwardTooMany, kMaxTunnels, {{"n", kMaxTunnels}});
    }
    if (std::any_of(s.tunnels.begin(), s.tunnels.end(),
                    [&](const TunnelEntry& t) { return t.local_port == local_port; })) {
      return localised(text::kForwardPortTaken);
    }
    s.tunnel_commands.emplace_back(
        TunnelOpenCommand{std::string(target_host), local_port, target_port});
    ++s.generation;
    return std::nullopt;
  });
}

void ExtrasShared::push_terminal_open(ShellChoice shell) {
  request([&](ExtrasState& s) { s.terminal_commands.emplace_back(TerminalOpenCommand{shell}); });
}

void ExtrasShared::push_terminal_input(std::string bytes) {
  request([&](ExtrasState& s) {
    s.terminal_commands.emplace_back(TerminalInputCommand{std::move(bytes)});
  });
}

void ExtrasShared::push_terminal_close_command() {
  request([](ExtrasState& s) { s.terminal_commands.emplace_back(TerminalCloseCommand{}); });
}

void ExtrasShared::push_terminal_resize(std::uint16_t cols, std::uint16_t rows) {
  // The terminal tab asks with every frame it draws: only a new size is
  // queued and wakes the owner.
  const bool queued = quiet([&](ExtrasState& s) {
    if (s.screen.cols() == cols && s.screen.rows() == rows) {
      return false;
    }
    for (const auto& c : s.terminal_commands) {
      if (const auto* r = std::get_if<TerminalResizeCommand>(&c);
          r != nullptr && r->cols == cols && r->rows == rows) {
        return false;
      }
    }
    s.terminal_commands.emplace_back(TerminalResizeCommand{cols, rows});
    return true;
  });
  if (queued) {
    wake_owner();
  }
}

void ExtrasShared::close_forward(std::uint16_t id) {
  request([&](ExtrasState& s) { s.tunnel_commands.emplace_back(TunnelCloseCommand{id}); });
}

void ExtrasShared::answer_tunnel_request(std::uint16_t id, bool approve) {
  request([&](ExtrasState& s) {
    s.tunnel_answers.push_back(TunnelAnswer{id, static_cast<std::uint8_t>(approve ? 1 : 0)});
  });
}

ChatSendCheck ExtrasShared::check_chat_message(std::string_view raw) {
  const auto mono = clock_.mono_now();
  const auto now = now_seconds();
  return request([&](ExtrasState& s) {
    if (!s.chat_enabled) {
      return ChatSendCheck::Unavailable;
    }
    std::string text = normalize_chat_text_unbounded(raw);
    if (text.empty()) {
      return ChatSendCheck::Empty;
    }
    if (text.size() > kChatTextMaxBytes) {
      return ChatSendCheck::TooLong;
    }
    if (!s.chat_send_window.allow(mono)) {
      return ChatSendCheck::TooFast;
    }
    s.chat.push(ChatEntryKind::Sent, text, now);
    s.chat_outbox.push_back(std::move(text));
    ++s.generation;
    return ChatSendCheck::Queued;
  });
}

void ExtrasShared::set_chat_window_focused(bool focused) {
  quiet([&](ExtrasState& s) {
    s.chat_focused = focused;
    if (focused) {
      s.chat.mark_read();
    }
  });
}

std::uint32_t ExtrasShared::session_tools_offered() const {
  return read([](const ExtrasState& s) {
    const std::uint32_t terminal = s.terminal_enabled ? s.terminal_permitted : 0;
    const std::uint32_t tunnel = s.tunnel_enabled ? s.tunnel_permitted : 0;
    return std::uint32_t{s.chat_enabled} | terminal << 8 | tunnel << 16;
  });
}

}  // namespace ostrel::session_extras
