#pragma once

// The audio channel between the peer and libs/audio (see audio_channel.cpp).

#include "ostrel/audio/audio_channel.hpp"
#include "peer_state.hpp"

namespace ostrel::webrtc_transport::detail {

// One message on the audio channel: the rule of this side, the encoding,
// the video clock on the host's computer sound; not written while the
// channel is not open or more than 16,384 bytes would wait.
expected<bool, PeerCode> send_audio_message(PeerState& p, const audio::AudioMessage& message);
// The host's audio step: without a step every received event is dropped;
// with one, the events go to it and up to 16 of its messages are sent.
PeerCode audio_step(PeerState& p, audio::HostAudioStep* step);
// The next received audio event, after the liveness check.
expected<std::optional<audio::AudioMessage>, PeerCode> next_audio_event(PeerState& p);

}  // namespace ostrel::webrtc_transport::detail
