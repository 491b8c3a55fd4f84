#include "handler_common.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/handlers.hpp"
#include "texts.hpp"

namespace ostrel::session_extras {
namespace {

// Allows nothing: the stand-in when the session gave no gate.
class ClosedGate final : public ExtrasLeaseGate {
 public:
  bool terminal_allowed() override { return false; }
  bool tunnel_allowed() override { return false; }
  bool remote_input_recent() override { return false; }
};

// The terminal's title command naming the shell; control bytes of the name
// are left out so that the command cannot end early.
std::string shell_title_sequence(std::string_view name) {
  std::string out = "\x1b]0;";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out.push_back(c);
    }
  }
  out.push_back('\x07');
  return out;
}

}  // namespace

HostExtrasHandler::HostExtrasHandler(HostExtrasSetup setup)
    : clock_(setup.clock != nullptr ? *setup.clock : base::system_clock()),
      shared_(std::move(setup.shared)),
      gate_(setup.gate ? std::move(setup.gate) : std::make_shared<ClosedGate>()),
      spawner_(setup.spawner ? std::move(setup.spawner) : pty_shell_spawner()),
      usage_(std::move(setup.usage)),
      tunnels_(clock_) {
  if (setup.peer_label) {
    shared_->set_peer_label(std::move(*setup.peer_label));
  }
}

HostExtrasHandler::~HostExtrasHandler() {
  shell_.reset();
  if (features_received_) {
    shared_->host_session_ended();
  }
}

std::unique_ptr<HostExtrasHandler> new_host_extras_handler(HostExtrasSetup setup) {
  if (!setup.shared) {
    return nullptr;
  }
  return std::make_unique<HostExtrasHandler>(std::move(setup));
}

void HostExtrasHandler::on_features(ExtrasFeatures features) {
  features_ = features;
  features_received_ = true;
  const bool terminal = gate_->terminal_allowed();
  const bool tunnel = gate_->tunnel_allowed();
  shared_->set_host_features(features, terminal, tunnel);
}

void HostExtrasHandler::record_tunnel(TunnelOutcome outcome) {
  usage_.record("tcp_tunnel", tunnel_outcome_name(outcome));
}

void HostExtrasHandler::close_terminal(std::string_view reason, bool send) {
  if (!shell_) {
    return;
  }
  shell_.reset();
  if (send) {
    outgoing_.emplace_back(TerminalClose{});
  }
  usage_.record("remote_terminal", "closed");
  shared_->set_terminal_closed(std::string(i18n::tr(reason)));
}

void HostExtrasHandler::on_terminal_open(const TerminalOpen& open) {
  std::uint8_t status = 0;
  std::string_view outcome;
  if (!gate_->terminal_allowed()) {
    status = 1;
    outcome = "not_permitted";
  } else if (shell_) {
    status = 3;
    outcome = "busy";
  } else if (auto shell = spawner_(static_cast<ShellChoice>(open.shell), open.cols, open.rows)) {
    shell_ = std::move(*shell);
    status = 0;
    outcome = "opened";
    shared_->mark_terminal_open(static_cast<ShellChoice>(open.shell), shell_->shell_name());
  } else if (shell.error().kind == PtyErrorKind::PermissionDenied) {
    // A shell is never given the system's rights: both people learn why.
    status = 2;
    outcome = "failed";
    shared_->set_terminal_refused(std::string(i18n::tr(text::kHostRefusedAsRoot)));
    // The supporter learns the reason from the terminal's title, sent just
    // before the refusal (the refusal's code stays "not started").
    detail::queue_chunked<TerminalOutput>(outgoing_, shell_title_sequence(text::kRootRefusalTitle));
  } else {
    status = 2;
    outcome = "failed";
  }
  usage_.record("remote_terminal", outcome);
  outgoing_.emplace_back(TerminalOpenResult{status});
  if (shell_ && status == 0) {
    // The supporter's tab names the shell that runs, as the shell's own
    // title would (the shell may set another one later).
    detail::queue_chunked<TerminalOutput>(outgoing_, shell_title_sequence(shell_->shell_name()));
  }
}

void HostExtrasHandler::on_terminal_input(const TerminalInput& input) {
  if (!gate_->terminal_allowed() || !shell_) {
    return;
  }
  if (auto written = shell_->write_input(input.bytes); !written) {
    // A shell that stops reading ends the terminal, not the session.
    close_terminal(written.error().kind == PtyErrorKind::InputBacklog ? text::kShellNotReading
                                                                      : text::kShellClosed,
                   true);
  }
}

int HostExtrasHandler::on_message(ExtrasMessage&& message) {
  return std::visit(
      [&](auto&& m) -> int {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ChatText>) {
          if (detail::receive_chat(chat_window_, overflow_noticed_, *shared_, m.text,
                                   clock_.mono_now())) {
            usage_.record("chat_message", "received");
          }
        } else if constexpr (std::is_same_v<T, TerminalOpen>) {
          on_terminal_open(m);
        } else if constexpr (std::is_same_v<T, TerminalInput>) {
          on_terminal_input(m);
        } else if constexpr (std::is_same_v<T, TerminalResize>) {
          if (shell_) {
            (void)shell_->resize(m.cols, m.rows);
          }
        } else if constexpr (std::is_same_v<T, TerminalClose>) {
          close_terminal(text::kSupporterClosedTerminal, false);
        } else if constexpr (std::is_same_v<T, TunnelOpen>) {
          record_tunnel(tunnels_.handle_tunnel_open(*shared_, gate_->tunnel_allowed(), m.tunnel_id,
                                                    m.target_host, m.target_port, outgoing_));
        } else if constexpr (std::is_same_v<T, TunnelClose>) {
          tunnels_.handle_tunnel_close(*shared_, m.tunnel_id, outgoing_);
        } else if constexpr (std::is_same_v<T, StreamOpen>) {
          tunnels_.handle_stream_open(m.stream_id, m.tunnel_id, gate_->tunnel_allowed(), outgoing_);
        } else if constexpr (std::is_same_v<T, StreamData>) {
          return tunnels_.streams().handle_stream_data(m.stream_id, m.bytes);
        } else if constexpr (std::is_same_v<T, StreamCredit>) {
          return tunnels_.streams().handle_stream_credit(m.stream_id, m.count);
        } else if constexpr (std::is_same_v<T, StreamClose>) {
          tunnels_.handle_stream_close(m.stream_id, m.abort);
        } else {
          return 1;  // a kind only the host sends
        }
        return 0;
      },
      std::move(message));
}

void HostExtrasHandler::pump() {
  if (!features_received_) {
    return;
  }
  const bool terminal = gate_->terminal_allowed();
  const bool tunnel = gate_->tunnel_allowed();
  HostRequests requests = shared_->take_host_requests(terminal, tunnel);
  if (requests.permissions_changed) {
    shared_->set_permissions(terminal, tunnel);
  }
  if (features_.chat) {
    detail::queue_chat(outgoing_, requests.chat, [&] { usage_.record("chat_message", "sent"); });
  }
  if (!terminal) {
    close_terminal(text::kTerminalPermissionWithdrawn, true);
  } else if (requests.close_terminal) {
    close_terminal(text::kYouClosedTerminal, true);
  }
  if (shell_) {
    if (auto flushed = shell_->flush_input(); !flushed) {
      close_terminal(text::kShellClosed, true);
    }
  }
  while (shell_ && outgoing_.size() < kReadQueueLimit) {
    auto poll = shell_->poll_output();
    if (poll && poll->kind == ShellPollKind::Output) {
      detail::queue_chunked<TerminalOutput>(outgoing_, poll->bytes);
      continue;
    }
    if (poll && poll->kind == ShellPollKind::NoOutput) {
      break;
    }
    close_terminal(text::kShellClosed, true);
  }
  if (features_.tunnel) {
    if (gate_->remote_input_recent()) {
      shared_->drop_tunnel_approvals();
    }
    std::vector<TunnelOutcome> outcomes;
    tunnels_.pump_streams(*shared_, tunnel, outgoing_, outcomes);
    for (const auto outcome : outcomes) {
      record_tunnel(outcome);
    }
  }
}

std::optional<ExtrasMessage> HostExtrasHandler::next_outgoing() {
  if (outgoing_.empty()) {
    return std::nullopt;
  }
  ExtrasMessage m = std::move(outgoing_.front());
  outgoing_.pop_front();
  return m;
}

}  // namespace ostrel::session_extras
