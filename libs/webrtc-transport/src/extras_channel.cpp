// The extras channel "x-ostrel-extras" (chat, terminal, tunnels) as the
// session extras see it: the peer's queue of received messages and its send
// behind libs/session-extras' ExtrasChannel, the drain that joins them to a
// handler, and the handler the host gets when its session gives none (it
// refuses every request).

#include "extras_channel.hpp"

#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace se = session_extras;

se::ExtrasFeatures extras_features(const PeerState& p) {
  return {p.features.chat_active, p.features.terminal_active, p.features.tunnel_active};
}

SendResult send_extras_message(PeerState& p, const se::ExtrasMessage& message) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  const se::ExtrasRole own = p.is_host() ? se::ExtrasRole::Host : se::ExtrasRole::Viewer;
  if (!se::extras_message_permitted(se::extras_kind(message), own, extras_features(p))) {
    return make_unexpected(PeerCode::Binding);
  }
  if (!p.channels.extras.open || !p.channels.extras.id) {
    return false;
  }
  auto bytes = se::encode_extras_message(message);
  if (!bytes) {
    return make_unexpected(PeerCode::Binding);
  }
  return send_on_channel(
      p, p.channels.extras, true,
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
      kExtrasBufferLimit);
}

namespace {

// The peer's extras queue and send as the session extras' channel.
class PeerExtrasChannel final : public se::ExtrasChannel {
 public:
  explicit PeerExtrasChannel(PeerState& p) : p_(p) {}

  bool connection_closed() const override { return false; }
  bool channel_open() const override { return p_.channels.extras.open; }
  se::ExtrasFeatures features() const override { return extras_features(p_); }
  std::optional<se::ChannelEvent> next_received() override {
    if (const PeerCode c = check_peer_liveness(p_); c != PeerCode::Ok) {
      return se::ChannelEvent(se::ChannelFailure{static_cast<std::uint8_t>(c)});
    }
    if (p_.extras_queue.empty()) {
      return std::nullopt;
    }
    se::ExtrasMessage m = std::move(p_.extras_queue.front());
    p_.extras_queue.pop_front();
    return se::ChannelEvent(std::move(m));
  }
  se::SendResult send(const se::ExtrasMessage& message) override {
    auto sent = send_extras_message(p_, message);
    if (!sent) {
      return {se::SendResult::Failed, static_cast<std::uint8_t>(sent.error())};
    }
    return {*sent ? se::SendResult::Written : se::SendResult::NotYet, se::peer_code::kOk};
  }

 private:
  PeerState& p_;
};

}  // namespace

PeerCode extras_step(PeerState& p, se::ExtrasDrainState& state, se::ExtrasHandler& handler) {
  if (!p.channels.extras.open) {
    return PeerCode::Ok;
  }
  PeerExtrasChannel channel(p);
  const std::uint8_t code = se::drain_extras_events(state, channel, handler);
  return code <= static_cast<std::uint8_t>(PeerCode::Ok) ? static_cast<PeerCode>(code)
                                                         : PeerCode::Binding;
}

void RefusingExtrasHandler::on_features(se::ExtrasFeatures) {}

int RefusingExtrasHandler::on_message(se::ExtrasMessage&& message) {
  const bool request = std::holds_alternative<se::TerminalOpen>(message) ||
                       std::holds_alternative<se::TunnelOpen>(message) ||
                       std::holds_alternative<se::StreamOpen>(message);
  // A viewer that keeps asking while it takes none of the answers fails the
  // handler (the peer is closed) instead of growing the queue for ever.
  if (request && outgoing_.size() >= kExtrasQueueLimit) {
    return 1;
  }
  if (std::holds_alternative<se::TerminalOpen>(message)) {
    outgoing_.push_back(se::TerminalOpenResult{1});
  } else if (const auto* tunnel = std::get_if<se::TunnelOpen>(&message)) {
    outgoing_.push_back(se::TunnelOpenResult{tunnel->tunnel_id, 2});
  } else if (const auto* stream = std::get_if<se::StreamOpen>(&message)) {
    outgoing_.push_back(se::StreamOpenResult{stream->stream_id, 0});
  }
  return 0;
}

void RefusingExtrasHandler::pump() {}

std::optional<se::ExtrasMessage> RefusingExtrasHandler::next_outgoing() {
  if (outgoing_.empty()) {
    return std::nullopt;
  }
  se::ExtrasMessage m = std::move(outgoing_.front());
  outgoing_.pop_front();
  return m;
}

}  // namespace ostrel::webrtc_transport::detail
