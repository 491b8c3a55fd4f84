#pragma once

// The viewer's offering peer as the connect flow and the session loops use
// it. The production form (make_slot_peer) wraps a webrtc_transport
// PeerSlot: every operation answers Closed on a closed peer, and a failing
// one closes it for good. The tests put a scripted peer behind the same
// interface, so the connect flow and the loops run on a virtual clock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/audio/audio_channel.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/session-extras/channel.hpp"
#include "ostrel/signaling/envelope.hpp"
#include "ostrel/webrtc-transport/features.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "ostrel/webrtc-transport/peer_code.hpp"
#include "ostrel/webrtc-transport/peer_status.hpp"

namespace ostrel::agent {

namespace wt = webrtc_transport;

class ViewerPeer {
 public:
  virtual ~ViewerPeer() = default;

  virtual bool is_open() const = 0;
  // The negotiated features (all false once closed).
  virtual wt::FeatureFlags features() const = 0;
  virtual bool has_video() const = 0;
  virtual std::string local_sdp() const = 0;
  virtual std::string local_fingerprint() const = 0;

  // Before publishing.
  virtual wt::PeerCode offer_view_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual wt::PeerCode offer_audio_features(unsigned wishes) = 0;
  virtual wt::PeerCode add_devkey_proof(std::string_view block) = 0;
  virtual wt::PeerCode check_published_description(const signaling::VerifiedSignal& own) = 0;
  virtual wt::PeerCode apply_remote_answer(const signaling::VerifiedSignal& answer) = 0;

  // The I/O pass.
  virtual expected<wt::PeerStatus, wt::PeerCode> drive_io() = 0;
  // Waits at most `limit` until a datagram arrives, the peer's next timer
  // is due or `also` (the loop's wake-up descriptor) is readable. Nothing
  // when this peer cannot wait so: the loop then sleeps its fixed pass.
  // Otherwise whether `also` may hold something (false: the wait saw it
  // had nothing, and the loop leaves it unread).
  virtual std::optional<bool> wait_io(std::chrono::nanoseconds limit, int also) {
    (void)limit;
    (void)also;
    return std::nullopt;
  }
  // Liveness, a key frame asked for (at most every 300 ms), the event pump.
  virtual wt::PeerCode poll_events() = 0;
  virtual expected<std::optional<wt::ReceivedVideoFrame>, wt::PeerCode> next_video_frame() = 0;
  virtual expected<bool, wt::PeerCode> send_input(std::span<const std::uint8_t> message) = 0;
  virtual expected<bool, wt::PeerCode> send_video_flag_once() = 0;
  virtual expected<std::vector<input_protocol::HostMessage>, wt::PeerCode> take_cursor_state() = 0;
  virtual expected<std::optional<wt::ReceivedClipboardText>, wt::PeerCode>
  next_clipboard_text() = 0;
  virtual expected<std::optional<std::uint32_t>, wt::PeerCode> next_clipboard_ack() = 0;
  virtual expected<bool, wt::PeerCode> send_cursor_message(
      std::span<const std::uint8_t> message) = 0;
  virtual wt::PeerCode set_data_saver(bool on) = 0;
  virtual expected<bool, wt::PeerCode> send_view_size(std::uint32_t width,
                                                      std::uint32_t height) = 0;
  virtual wt::PeerCode drain_stream_events(wt::TransferSession& session) = 0;
  virtual wt::PeerCode drain_extras(session_extras::ExtrasDrainState& state,
                                    session_extras::ExtrasHandler& handler) = 0;
  // The audio channel for the media worker (valid while the peer lives).
  virtual audio::AudioChannel& audio_channel() = 0;
  // Both transfer channels are open.
  virtual bool transfer_channels_open() const = 0;
  // The version 1 file channel ("ostrel-files-v1") of the copy pump: the
  // next message of the host, and one message to it (false: not written
  // now, back-pressure). A peer without it has nothing and sends nothing.
  virtual expected<std::optional<wt::Bytes>, wt::PeerCode> next_files_message() {
    return std::optional<wt::Bytes>();
  }
  virtual expected<bool, wt::PeerCode> send_files_message(std::span<const std::uint8_t>) {
    return false;
  }
  // The 90 kHz media time of the newest video frame taken in; nothing
  // before the first (or from a peer without video).
  virtual std::optional<std::uint32_t> latest_video_time() { return std::nullopt; }
};

// The production peer over a slot.
std::unique_ptr<ViewerPeer> make_slot_peer(wt::Peer peer);

}  // namespace ostrel::agent
