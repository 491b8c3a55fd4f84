#pragma once

// The extras channel between the peer and libs/session-extras.

#include <deque>

#include "ostrel/session-extras/channel.hpp"
#include "peer_state.hpp"

namespace ostrel::webrtc_transport::detail {

// The extras step: nothing until the channel is open; then the session
// extras' drain over the peer's queue and send (features once, up to 64
// received messages, the handler's pump, up to 64 sends).
PeerCode extras_step(PeerState& p, session_extras::ExtrasDrainState& state,
                     session_extras::ExtrasHandler& handler);

// The host's handler when its session gives none: terminals and tunnels
// are refused (not permitted, the target refused, not connected); chat and
// everything else is dropped. At most kExtrasQueueLimit refusals wait; a
// request beyond them fails the handler.
class RefusingExtrasHandler final : public session_extras::ExtrasHandler {
 public:
  void on_features(session_extras::ExtrasFeatures features) override;
  int on_message(session_extras::ExtrasMessage&& message) override;
  void pump() override;
  std::optional<session_extras::ExtrasMessage> next_outgoing() override;

 private:
  std::deque<session_extras::ExtrasMessage> outgoing_;
};

}  // namespace ostrel::webrtc_transport::detail
