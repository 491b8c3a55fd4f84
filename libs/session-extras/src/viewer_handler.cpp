#include <algorithm>

#include "handler_common.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/session-extras/handlers.hpp"
#include "texts.hpp"

namespace ostrel::session_extras {
namespace {

TerminalStatus open_result_status(std::uint8_t status) {
  switch (status) {
    case 0:
      return TerminalStatus{TerminalStatus::Open, {}};
    case 1:
      return TerminalStatus::closed(std::string(i18n::tr(text::kTerminalNotPermitted)));
    case 2:
      return TerminalStatus::closed(std::string(i18n::tr(text::kShellNotStarted)));
    default:
      return TerminalStatus::closed(std::string(i18n::tr(text::kTerminalBusy)));
  }
}

}  // namespace

ViewerExtrasHandler::ViewerExtrasHandler(ViewerExtrasSetup setup)
    : clock_(setup.clock != nullptr ? *setup.clock : base::system_clock()),
      shared_(std::move(setup.shared)),
      usage_(std::move(setup.usage)) {}

ViewerExtrasHandler::~ViewerExtrasHandler() {
  if (features_received_) {
    tunnels_.close_viewer_tunnels(*shared_);
  }
  shared_->viewer_link_lost();
}

void ViewerExtrasHandler::on_features(ExtrasFeatures features) {
  features_ = features;
  features_received_ = true;
  shared_->set_viewer_features(features);
  if (features.tunnel) {
    shared_->reannounce_tunnels(outgoing_);
  }
}

int ViewerExtrasHandler::on_message(ExtrasMessage&& message) {
  return std::visit(
      [&](auto&& m) -> int {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ChatText>) {
          if (detail::receive_chat(chat_window_, overflow_noticed_, *shared_, m.text,
                                   clock_.mono_now())) {
            usage_.record("chat_message", "received");
          }
        } else if constexpr (std::is_same_v<T, TerminalOpenResult>) {
          usage_.record("remote_terminal", m.status == 0 ? "opened" : "refused");
          TerminalStatus status = open_result_status(m.status);
          // A host running as root names that as the title before its
          // refusal (a peer without this rule shows the title as it is).
          if (m.status == 2 && shared_->take_terminal_title(text::kRootRefusalTitle)) {
            status = TerminalStatus::closed(std::string(i18n::tr(text::kShellRefusedAsRoot)));
          }
          shared_->finish_terminal_open(std::move(status));
        } else if constexpr (std::is_same_v<T, TerminalOutput>) {
          const std::string replies = shared_->feed_terminal_output(m.bytes);
          if (!replies.empty() && reply_bytes_ + replies.size() <= kMaxWaitingTerminalReplies) {
            const std::size_t before = outgoing_.size();
            detail::queue_chunked<TerminalInput>(outgoing_, replies);
            for (std::size_t i = before; i < outgoing_.size(); ++i) {
              const auto& chunk = std::get<TerminalInput>(outgoing_[i]).bytes;
              reply_marks_.emplace_back(taken_ + i, chunk.size());
              reply_bytes_ += chunk.size();
            }
          }
        } else if constexpr (std::is_same_v<T, TerminalClose>) {
          shared_->mark_remote_shell_closed();
          usage_.record("remote_terminal", "closed");
        } else if constexpr (std::is_same_v<T, TunnelOpenResult>) {
          tunnels_.handle_tunnel_open_result(*shared_, m.tunnel_id, m.status);
        } else if constexpr (std::is_same_v<T, TunnelClose>) {
          tunnels_.handle_tunnel_close(*shared_, m.tunnel_id, outgoing_);
        } else if constexpr (std::is_same_v<T, StreamOpenResult>) {
          tunnels_.handle_stream_open_result(m.stream_id, m.connected);
        } else if constexpr (std::is_same_v<T, StreamData>) {
          return tunnels_.streams().handle_stream_data(m.stream_id, m.bytes);
        } else if constexpr (std::is_same_v<T, StreamCredit>) {
          return tunnels_.streams().handle_stream_credit(m.stream_id, m.count);
        } else if constexpr (std::is_same_v<T, StreamClose>) {
          tunnels_.streams().handle_stream_close(m.stream_id, m.abort);
        } else {
          return 1;  // a kind only the viewer sends
        }
        return 0;
      },
      std::move(message));
}

void ViewerExtrasHandler::pump() {
  if (!features_received_) {
    return;
  }
  ViewerRequests requests = shared_->take_viewer_requests();
  if (features_.chat) {
    detail::queue_chat(outgoing_, requests.chat, [&] { usage_.record("chat_message", "sent"); });
  }
  if (features_.terminal && requests.terminal_permitted) {
    for (auto& command : requests.terminal) {
      if (const auto* open = std::get_if<TerminalOpenCommand>(&command)) {
        const auto [cols, rows] = shared_->begin_terminal_open(open->shell);
        outgoing_.emplace_back(TerminalOpen{static_cast<std::uint8_t>(open->shell), cols, rows});
      } else if (auto* input = std::get_if<TerminalInputCommand>(&command)) {
        const bool open_now = shared_->read(
            [](const ExtrasState& s) { return s.terminal_status.kind == TerminalStatus::Open; });
        if (open_now) {
          detail::queue_chunked<TerminalInput>(outgoing_, input->bytes);
        }
      } else if (const auto* resize = std::get_if<TerminalResizeCommand>(&command)) {
        const auto cols = static_cast<std::uint16_t>(std::clamp<int>(resize->cols, 10, 500));
        const auto rows = static_cast<std::uint16_t>(std::clamp<int>(resize->rows, 3, 300));
        if (shared_->resize_terminal(cols, rows)) {
          outgoing_.emplace_back(TerminalResize{cols, rows});
        }
      } else if (shared_->reset_terminal()) {
        outgoing_.emplace_back(TerminalClose{});
        usage_.record("remote_terminal", "closed");
      }
    }
  }
  if (features_.tunnel) {
    for (auto& command : requests.tunnels) {
      tunnels_.apply_tunnel_command(*shared_, std::move(command), outgoing_);
    }
    tunnels_.pump_viewer_streams(*shared_, outgoing_);
  }
}

std::optional<ExtrasMessage> ViewerExtrasHandler::next_outgoing() {
  if (outgoing_.empty()) {
    return std::nullopt;
  }
  ExtrasMessage m = std::move(outgoing_.front());
  outgoing_.pop_front();
  if (!reply_marks_.empty() && reply_marks_.front().first == taken_) {
    reply_bytes_ -= reply_marks_.front().second;
    reply_marks_.pop_front();
  }
  ++taken_;
  return m;
}

}  // namespace ostrel::session_extras
