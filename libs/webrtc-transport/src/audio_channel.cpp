// The audio channel "ostrel-audio-v1" as libs/audio sees it: received
// messages checked against the sender's side and queued (a full queue drops
// its oldest frame), the send with the audio-video clock's timestamp on the
// host's computer sound, and the host's audio step over libs/audio's seam.

#include "audio_channel.hpp"

#include "ostrel/audio/audio_channel.hpp"
#include "ostrel/webrtc-transport/channels.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace {

audio::AudioFeatures audio_features(const PeerState& p) {
  return {p.features.audio_active, p.features.voice_active, p.features.recording_active};
}

audio::AudioRole own_role(const PeerState& p) {
  return p.is_host() ? audio::AudioRole::Host : audio::AudioRole::Viewer;
}

// Adapter that lets libs/audio work on the peer without knowing PeerState or PeerCode: errors
// cross the seam as the numeric value of the PeerCode. It holds a plain reference, so it must not
// outlive the peer; audio_step makes one on its stack for each round.
class PeerAudioChannel final : public audio::AudioChannel {
 public:
  explicit PeerAudioChannel(PeerState& p) : p_(p) {}

  audio::AudioFeatures features() const override { return audio_features(p_); }
  bool avclock() const override { return p_.features.avclock_active; }
  bool channel_open() const override { return p_.channels.audio.open; }
  expected<std::optional<audio::AudioMessage>, std::uint8_t> next_event() override {
    // Liveness comes before the queue, so messages already queued are not handed out once the peer
    // fails that check.
    if (const PeerCode c = check_peer_liveness(p_); c != PeerCode::Ok) {
      return make_unexpected(static_cast<std::uint8_t>(c));
    }
    return p_.audio_queue.pop();
  }
  expected<bool, std::uint8_t> send(const audio::AudioMessage& message) override {
    auto sent = send_audio_message(p_, message);
    if (!sent) {
      return make_unexpected(static_cast<std::uint8_t>(sent.error()));
    }
    return *sent;
  }

 private:
  PeerState& p_;
};

}  // namespace

PeerCode on_audio_message(PeerState& p, std::span<const std::uint8_t> bytes) {
  auto message = audio::decode_audio_message(bytes);
  // The features are read when the message arrives, so a change in them applies from the next
  // message on. A message that does not decode or does not fit this side's role ends in Binding
  // and never reaches the queue.
  if (!message || !audio::audio_message_accepted(own_role(p), audio_features(p), *message)) {
    return PeerCode::Binding;
  }
  p.audio_queue.push(std::move(*message));
  return PeerCode::Ok;
}

SendResult send_audio_message(PeerState& p, const audio::AudioMessage& message) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  // The sending side has its own rule, "permitted", where received messages go through "accepted".
  // It is asked before encoding, so a refused message costs no encoding and no timestamp.
  if (!audio::audio_message_permitted(own_role(p), audio_features(p), message)) {
    return make_unexpected(PeerCode::Binding);
  }
  auto bytes = audio::encode_audio_message(message);
  if (!bytes) {
    return make_unexpected(PeerCode::Binding);
  }
  // The computer's sound carries the video's clock, so that the viewer can
  // play the two together.
  const auto* packet = std::get_if<audio::AudioPacket>(&message);
  // The timestamp is written over bytes 4 to 7 of the encoded packet, highest byte first:
  // 0x01020304 becomes 01 02 03 04. This ties the code to the layout encode_audio_message
  // produces; if the header there moves, these indexes must move with it.
  if (p.features.avclock_active && packet && packet->stream == 1) {
    const std::uint32_t ts =
        video_frame::smoothed_video_timestamp_90khz(p.avclock.smoother, p.now());
    (*bytes)[4] = static_cast<std::uint8_t>(ts >> 24);
    (*bytes)[5] = static_cast<std::uint8_t>(ts >> 16);
    (*bytes)[6] = static_cast<std::uint8_t>(ts >> 8);
    (*bytes)[7] = static_cast<std::uint8_t>(ts);
  }
  // Not open yet is no error: false tells the caller that nothing was written, and the message is
  // not kept for later.
  if (!p.channels.audio.open || !p.channels.audio.id) {
    return false;
  }
  return send_on_channel(p, p.channels.audio, true, *bytes, kAudioBufferLimit);
}

PeerCode audio_step(PeerState& p, audio::HostAudioStep* step) {
  PeerAudioChannel channel(p);
  const std::uint8_t code = audio::run_host_audio_round(channel, step);
  // The round reports a bare number. Values up to that of PeerCode::Ok are cast back to the enum
  // and anything above it becomes Binding, so the numeric position of Ok among the codes matters
  // here.
  return code <= static_cast<std::uint8_t>(PeerCode::Ok) ? static_cast<PeerCode>(code)
                                                         : PeerCode::Binding;
}

expected<std::optional<audio::AudioMessage>, PeerCode> next_audio_event(PeerState& p) {
  if (const PeerCode c = check_peer_liveness(p); c != PeerCode::Ok) {
    return make_unexpected(c);
  }
  return p.audio_queue.pop();
}

}  // namespace ostrel::webrtc_transport::detail
