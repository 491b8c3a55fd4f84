// The viewer's peer over the peer library's slot.

#include <algorithm>

#include "ostrel/webrtc-transport/channels.hpp"
#include "viewer/viewer_peer.hpp"

namespace ostrel::agent {

namespace {

// An empty slot counts as holding no channel. The labels are read from the peer at each call, so
// the answer follows channels that come later.
bool holds_channel(const wt::PeerSlot& slot, std::string_view label) {
  const wt::Peer* p = slot.get();
  if (p == nullptr) {
    return false;
  }
  const auto labels = p->channel_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The peer's audio channel as the media worker sees it.
class SlotAudioChannel final : public audio::AudioChannel {
 public:
  // Keeps a reference, not a copy: the slot must outlive this object and stay at its address.
  explicit SlotAudioChannel(wt::PeerSlot& slot) : slot_(slot) {}
  audio::AudioFeatures features() const override {
    // The peer is fetched from the slot at each call and never kept, since the slot can be empty;
    // an empty one reports no features.
    const wt::Peer* p = slot_.get();
    if (p == nullptr) {
      return {};
    }
    const auto& f = p->features();
    // Filled by position, so the order must stay that of the fields of audio::AudioFeatures.
    return {f.audio_active, f.voice_active, f.recording_active};
  }
  bool avclock() const override {
    const wt::Peer* p = slot_.get();
    return p != nullptr && p->features().avclock_active;
  }
  bool channel_open() const override { return holds_channel(slot_, wt::kAudioLabel); }
  // The audio interface carries errors as a plain byte, so the peer's code is narrowed to its
  // number. A success may still hold an empty optional, which is passed on unchanged.
  expected<std::optional<audio::AudioMessage>, std::uint8_t> next_event() override {
    auto e = wt::peer_next_audio_event(slot_);
    if (!e) {
      return make_unexpected(static_cast<std::uint8_t>(e.error()));
    }
    return std::move(*e);
  }
  // The bool of a successful send is handed through as it came; only an error is converted.
  expected<bool, std::uint8_t> send(const audio::AudioMessage& message) override {
    auto sent = wt::peer_send_audio_message(slot_, message);
    if (!sent) {
      return make_unexpected(static_cast<std::uint8_t>(sent.error()));
    }
    return *sent;
  }

 private:
  wt::PeerSlot& slot_;
};

// Owns the slot and forwards to the peer library's functions, which take the slot and not the
// peer. Methods that read the peer directly test for an empty slot themselves and then answer with
// default flags, false or an empty string.
class SlotPeer final : public ViewerPeer {
 public:
  // `audio_` is bound to the member `slot_`, not to the parameter, which has been moved from by
  // then.
  explicit SlotPeer(wt::Peer peer) : slot_(std::move(peer)), audio_(slot_) {}

  bool is_open() const override { return slot_.is_open(); }
  wt::FeatureFlags features() const override {
    return slot_.get() ? slot_.get()->features() : wt::FeatureFlags{};
  }
  bool has_video() const override { return slot_.get() && slot_.get()->has_video(); }
  std::string local_sdp() const override {
    return slot_.get() ? slot_.get()->local_description().sdp : std::string();
  }
  std::string local_fingerprint() const override {
    return slot_.get() ? slot_.get()->local_description().fingerprint : std::string();
  }
  wt::PeerCode offer_view_size(std::uint32_t w, std::uint32_t h) override {
    return wt::peer_offer_view_size(slot_, w, h);
  }
  wt::PeerCode offer_audio_features(unsigned wishes) override {
    return wt::peer_offer_audio_features(slot_, wishes);
  }
  wt::PeerCode add_devkey_proof(std::string_view block) override {
    return wt::peer_add_devkey_proof(slot_, block);
  }
  wt::PeerCode check_published_description(const signaling::VerifiedSignal& own) override {
    return wt::peer_check_published_description(slot_, own);
  }
  wt::PeerCode apply_remote_answer(const signaling::VerifiedSignal& answer) override {
    return wt::peer_apply_remote_answer(slot_, answer);
  }
  expected<wt::PeerStatus, wt::PeerCode> drive_io() override { return wt::peer_drive_io(slot_); }
  std::optional<bool> wait_io(std::chrono::nanoseconds limit, int also) override {
    return wt::peer_wait_io(slot_, limit, also);
  }
  // Forwards to peer_resync_video, whatever the name suggests; its code is all the caller gets.
  wt::PeerCode poll_events() override { return wt::peer_resync_video(slot_); }
  expected<std::optional<wt::ReceivedVideoFrame>, wt::PeerCode> next_video_frame() override {
    return wt::peer_next_video_frame(slot_);
  }
  std::optional<std::uint32_t> latest_video_time() override {
    return wt::peer_latest_video_time(slot_);
  }
  expected<bool, wt::PeerCode> send_input(std::span<const std::uint8_t> message) override {
    return wt::peer_send_input(slot_, message);
  }
  expected<bool, wt::PeerCode> send_video_flag_once() override {
    return wt::peer_send_video_flag_once(slot_);
  }
  expected<std::vector<input_protocol::HostMessage>, wt::PeerCode> take_cursor_state() override {
    return wt::peer_take_cursor_state(slot_);
  }
  expected<std::optional<wt::ReceivedClipboardText>, wt::PeerCode> next_clipboard_text() override {
    return wt::peer_next_clipboard_text(slot_);
  }
  expected<std::optional<std::uint32_t>, wt::PeerCode> next_clipboard_ack() override {
    return wt::peer_next_clipboard_ack(slot_);
  }
  expected<bool, wt::PeerCode> send_cursor_message(std::span<const std::uint8_t> m) override {
    return wt::peer_send_cursor_message(slot_, m);
  }
  wt::PeerCode set_data_saver(bool on) override { return wt::peer_set_data_saver(slot_, on); }
  expected<bool, wt::PeerCode> send_view_size(std::uint32_t w, std::uint32_t h) override {
    return wt::peer_send_view_size(slot_, w, h);
  }
  // The session is the caller's; the peer's step calls back into it, for a viewer's transfers
  // through TransferLink.
  wt::PeerCode drain_stream_events(wt::TransferSession& session) override {
    return wt::peer_drain_stream_events(slot_, session);
  }
  // The drain state stays with the caller and is passed by reference, so it can carry over from
  // one call to the next.
  wt::PeerCode drain_extras(session_extras::ExtrasDrainState& state,
                            session_extras::ExtrasHandler& handler) override {
    return wt::drain_extras_events(slot_, state, handler);
  }
  // The reference points into this object and is valid only as long as the peer lives.
  audio::AudioChannel& audio_channel() override { return audio_; }
  // A transfer needs both channels: with the control channel alone the answer is still false.
  bool transfer_channels_open() const override {
    return holds_channel(slot_, wt::kXferControlLabel) && holds_channel(slot_, wt::kXferDataLabel);
  }
  expected<std::optional<wt::Bytes>, wt::PeerCode> next_files_message() override {
    return wt::peer_next_files_message(slot_);
  }
  expected<bool, wt::PeerCode> send_files_message(std::span<const std::uint8_t> message) override {
    return wt::peer_send_files_message(slot_, message);
  }

 private:
  // Must stay declared before `audio_`, which refers to it: members are built in this order and
  // destroyed in reverse, so the slot is there for the whole life of the audio channel.
  wt::PeerSlot slot_;
  SlotAudioChannel audio_;
};

}  // namespace

// The peer is built in place on the heap, which keeps the slot's address fixed for the reference
// inside `audio_`.
std::unique_ptr<ViewerPeer> make_slot_peer(wt::Peer peer) {
  return std::make_unique<SlotPeer>(std::move(peer));
}

}  // namespace ostrel::agent
