#include "ostrel/session-extras/channel.hpp"

namespace ostrel::session_extras {

std::uint8_t drain_extras_events(ExtrasDrainState& state, ExtrasChannel& channel,
                                 ExtrasHandler& handler) {
  if (channel.connection_closed() || !channel.channel_open()) {
    return peer_code::kOk;
  }
  if (!state.features_reported) {
    state.features_reported = true;
    handler.on_features(channel.features());
  }
  for (std::size_t i = 0; i < kDrainMessagesPerPass; ++i) {
    auto event = channel.next_received();
    if (!event) {
      break;
    }
    if (auto* failure = std::get_if<ChannelFailure>(&*event)) {
      return failure->code;
    }
    if (handler.on_message(std::get<ExtrasMessage>(std::move(*event))) != 0) {
      return peer_code::kBinding;
    }
  }
  handler.pump();
  for (std::size_t i = 0; i < kDrainMessagesPerPass; ++i) {
    if (!state.pending) {
      state.pending = handler.next_outgoing();
      if (!state.pending) {
        break;
      }
    }
    const SendResult r = channel.send(*state.pending);
    if (r.status == SendResult::NotYet) {
      break;
    }
    if (r.status == SendResult::Failed) {
      return r.code;
    }
    state.pending.reset();
  }
  return peer_code::kOk;
}

}  // namespace ostrel::session_extras
