#pragma once

// The peer: the WebRTC endpoint of one session on one side. The viewer
// builds the offerer, the host answers; every operation returns a PeerCode
// and any code other than Ok closes the peer for good.
//
//   PeerSlot slot(*peer_new_offerer(context, permission, scope, std::nullopt, true, true));
//   ... sign slot.get()->local_description(), verify the envelope ...
//   peer_check_published_description(slot, own_signed);   // before sending it
//   peer_apply_remote_answer(slot, host_signed);
//   while (auto status = peer_drive_io(slot)) { ... }       // the I/O pass
//
// The peer talks to the WebRTC stack (libs/rtc) through its interface only
// and to the network through its one ICE socket (libs/ice). Its clock, its
// random source and the stack it builds come from a PeerEnvironment, so the
// same code runs on the real stack over UDP and on a scripted stack on a
// virtual clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/audio/audio_message.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/device_client/signaling_context.hpp"
#include "ostrel/ice/relay_client.hpp"
#include "ostrel/ice/turn_relay.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/rtc/certificate.hpp"
#include "ostrel/rtc/stack.hpp"
#include "ostrel/session-extras/channel.hpp"
#include "ostrel/signaling/envelope.hpp"
#include "ostrel/webrtc-transport/features.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"
#include "ostrel/webrtc-transport/peer_code.hpp"
#include "ostrel/webrtc-transport/peer_status.hpp"

namespace ostrel::webrtc_transport {

using device_client::Context;
using device_client::NetworkScope;
// A verified signed offer or answer: its context, its claims and the digest
// that an answer names as its offer digest.
using SignedDescription = signaling::VerifiedSignal;
using Bytes = std::vector<std::uint8_t>;

enum class PeerRole : std::uint8_t { Host, Viewer };  // answerer, offerer

// The creator's permission source: for the session's context, the instant
// at which the peer loses its permission, or the code that ends it. Shared
// between threads; it must be thread-safe.
using PermissionSource = std::function<expected<base::MonoTime, PeerCode>(const Context&)>;

using StackFactory = std::function<expected<std::unique_ptr<rtc::Stack>, rtc::RtcError>(
    rtc::StackConfig, base::Random&)>;

// What a peer takes from its process. Every member has a default.
struct PeerEnvironment {
  const base::Clock* clock = nullptr;  // the system clock
  base::Random* random = nullptr;      // the system's random source
  StackFactory make_stack;             // rtc::make_stack
  ice::RelayStarter start_relay;       // ice::default_relay_starter()
  // The DTLS certificate; by default one per process, renewed weekly.
  std::shared_ptr<const rtc::Certificate> certificate;
  // The host can send the Secure Attention Sequence (its seat layer can):
  // only then does its answer agree to the offer's line for it.
  bool secure_attention = true;
  // Host: restart requests can be carried out here (the privileged host
  // takes them); without, the answer leaves the power feature out, which
  // tells the viewer why no restart is offered.
  bool power_requests = true;
};

// The local description as sent (with every inserted line) and the local
// DTLS fingerprint in its text form.
struct LocalDescriptionRecord {
  std::string sdp;
  std::string fingerprint;
};

// One received access unit of the viewer's video track.
struct ReceivedVideoFrame {
  bool hevc = false;
  Bytes access_unit;  // Annex B
};

// A clipboard text the other side sent, with its transfer id.
struct ReceivedClipboardText {
  std::uint32_t transfer_id = 0;
  std::string text;
};

namespace detail {
struct PeerState;
}

class Peer {
 public:
  explicit Peer(std::unique_ptr<detail::PeerState> state);
  Peer(Peer&&) noexcept;
  Peer& operator=(Peer&&) noexcept;
  ~Peer();

  PeerRole role() const;
  // DTLS is up and the remote fingerprint matched the signed one.
  bool connected() const;
  const FeatureFlags& features() const;
  const LocalDescriptionRecord& local_description() const;
  const PeerStatus& status() const;
  bool has_video() const;
  bool has_input_channel() const;
  // The labels of the channels whose id the peer holds, in table order.
  std::vector<std::string_view> channel_labels() const;
  // The stack's next timer, as the last event pump saw it.
  std::optional<base::MonoTime> next_timeout() const;
  // The UDP socket to wait on (-1 when none).
  int socket_handle() const;

  // The record itself, for this library's own steps and its tests.
  detail::PeerState& state() { return *state_; }
  const detail::PeerState& state() const { return *state_; }

 private:
  std::unique_ptr<detail::PeerState> state_;
};

// The owner's slot: open (holds the peer) or Closed. Closing destroys the
// peer exactly once; a Closed slot stays Closed.
class PeerSlot {
 public:
  PeerSlot() = default;
  explicit PeerSlot(Peer peer) : peer_(std::move(peer)) {}

  bool is_open() const { return peer_.has_value(); }
  Peer* get() { return peer_ ? &*peer_ : nullptr; }
  const Peer* get() const { return peer_ ? &*peer_ : nullptr; }
  void close() { peer_.reset(); }
  // Moves the peer out (to a thread that owns it from then on); the slot is Closed.
  std::optional<Peer> take() {
    auto p = std::move(peer_);
    peer_.reset();
    return p;
  }

 private:
  std::optional<Peer> peer_;
};

// --- process-wide settings (set before peers are built) ------------------

// Whether an answering peer may choose HEVC.
void set_hevc_enabled(bool enabled);
bool hevc_enabled();
// Classifies a local IPv4 address (most significant byte first): 1 when it
// belongs to a Wi-Fi adapter. Installed once at start; without it, 0.
using AdapterClassifier = std::function<std::uint8_t(std::optional<std::uint32_t> ipv4)>;
void set_adapter_classifier(AdapterClassifier classifier);

// --- constructors (the open peer, or the code; never a half-built peer) ---

// The viewer of a full session: video, the files and input channels by
// flag, and the session-level feature lines.
expected<Peer, PeerCode> peer_new_offerer(const Context& context, PermissionSource permission,
                                          const NetworkScope& scope,
                                          std::optional<ice::TurnRelay> relay, bool files,
                                          bool input, const PeerEnvironment& env = {});
// The viewer of a file-transfer-only connection: the health and files channels.
expected<Peer, PeerCode> peer_new_files_offerer(const Context& context, PermissionSource permission,
                                                const NetworkScope& scope,
                                                std::optional<ice::TurnRelay> relay,
                                                const PeerEnvironment& env = {});
// The host: answers a verified offer (full: video and the cursor features).
expected<Peer, PeerCode> peer_answer_offer(const SignedDescription& offer,
                                           PermissionSource permission, bool full,
                                           const NetworkScope& scope,
                                           std::optional<ice::TurnRelay> relay,
                                           const PeerEnvironment& env = {});
// The same over the loopback interface: the loopback scope bound to
// 127.0.0.1, no relay.
expected<Peer, PeerCode> peer_answer_offer_full(const SignedDescription& offer,
                                                PermissionSource permission,
                                                const PeerEnvironment& env = {});
expected<Peer, PeerCode> peer_answer_offer_basic(const SignedDescription& offer,
                                                 PermissionSource permission,
                                                 const PeerEnvironment& env = {});

// --- operation wrappers ----------------------------------------------------
// Each takes the slot: Closed at once on a Closed slot; a failing operation
// closes the slot (destroying the peer) and returns its code.

// Viewer, before publishing: the device-key block (two lines, CR LF each).
PeerCode peer_add_devkey_proof(PeerSlot& slot, std::string_view block);
// Viewer, before publishing: audio, voice and recording wishes (kAudioBit ...).
PeerCode peer_offer_audio_features(PeerSlot& slot, unsigned wishes);
// Viewer, before publishing: the initial view size (clamped to 640..1920 x 480..1080).
PeerCode peer_offer_view_size(PeerSlot& slot, std::uint32_t width, std::uint32_t height);
// Both: the owner's own signed envelope of the local description, before it is sent.
PeerCode peer_check_published_description(PeerSlot& slot, const SignedDescription& signed_local);
// Viewer: the host's verified answer.
PeerCode peer_apply_remote_answer(PeerSlot& slot, const SignedDescription& answer);
// Host, before publishing: the transfer line, and the audio lines both sides support.
PeerCode peer_answer_xfer(PeerSlot& slot);
PeerCode peer_answer_audio_features(PeerSlot& slot, unsigned support);
// The I/O pass: datagrams in, timers, the data-saver message, health; the statistics.
expected<PeerStatus, PeerCode> peer_drive_io(PeerSlot& slot);
// Viewer: one input-channel message (at most 7 bytes). False: not written now.
expected<bool, PeerCode> peer_send_input(PeerSlot& slot, std::span<const std::uint8_t> message);
// Both: one files-channel message (at most 16,384 bytes). False: not written now.
expected<bool, PeerCode> peer_send_files_message(PeerSlot& slot,
                                                 std::span<const std::uint8_t> message);
// Viewer: the data-saver preference the I/O pass sends (Binding on the host).
PeerCode peer_set_data_saver(PeerSlot& slot, bool data_saver);
// Both, once connected: the next received files-channel message.
expected<std::optional<Bytes>, PeerCode> peer_next_files_message(PeerSlot& slot);
// Host: the next received input-channel message.
expected<std::optional<Bytes>, PeerCode> peer_next_input_message(PeerSlot& slot);
// Viewer, once connected: the next received video frame.
expected<std::optional<ReceivedVideoFrame>, PeerCode> peer_next_video_frame(PeerSlot& slot);
// Viewer: the decoder starts over; with delta frames the queue empties and
// a key frame is asked for.
PeerCode peer_resync_video(PeerSlot& slot);
// Viewer: the media time (90 kHz, the video clock's rate) of the newest
// video frame taken in; nothing before the first one.
std::optional<std::uint32_t> peer_latest_video_time(PeerSlot& slot);

// Both: one clipboard message (type 6 or 7, 1 to 16,390 bytes) on the
// cursor channel. False: not written now.
expected<bool, PeerCode> peer_send_cursor_message(PeerSlot& slot,
                                                  std::span<const std::uint8_t> message);
// Viewer: the view size (0 x 0, or each side clamped to 64..8,192).
expected<bool, PeerCode> peer_send_view_size(PeerSlot& slot, std::uint32_t width,
                                             std::uint32_t height);
// Viewer: asks the host once to stop sending HEVC.
expected<bool, PeerCode> peer_send_video_flag_once(PeerSlot& slot);
// Viewer: what the host sent on the cursor channel since the last call:
// the pictures, the latest position, paused state and notice, the labels.
expected<std::vector<input_protocol::HostMessage>, PeerCode> peer_take_cursor_state(PeerSlot& slot);
// Viewer: the next clipboard text the host sent; the next transfer id the
// host acknowledged.
expected<std::optional<ReceivedClipboardText>, PeerCode> peer_next_clipboard_text(PeerSlot& slot);
expected<std::optional<std::uint32_t>, PeerCode> peer_next_clipboard_ack(PeerSlot& slot);

// Both: one message on the audio channel. False: not written now.
expected<bool, PeerCode> peer_send_audio_message(PeerSlot& slot,
                                                 const audio::AudioMessage& message);
// Both: the next received audio event.
expected<std::optional<audio::AudioMessage>, PeerCode> peer_next_audio_event(PeerSlot& slot);

// Viewer: the version-2 transfer channels with the viewer's transfer session.
PeerCode peer_drain_stream_events(PeerSlot& slot, TransferSession& session);
// Viewer: the extras channel with the viewer's extras handler (Ok on a
// Closed slot and while the channel is not open).
PeerCode drain_extras_events(PeerSlot& slot, session_extras::ExtrasDrainState& state,
                             session_extras::ExtrasHandler& handler);

// Waits until the peer's socket has a datagram or its next timer is due,
// for at most `limit`. The caller's loop then runs peer_drive_io.
void peer_wait_io(const PeerSlot& slot, std::chrono::milliseconds limit);
// The same for an owner that sleeps while nothing arrives: it also ends when
// `also` (the owner's wake-up descriptor, -1 for none) is readable or the
// health monitor's next instant is due. A closed slot or a peer without a
// socket waits on `also` alone. Nothing when it could not wait on the peer
// (no peer or no socket) nor on `also`: the caller then sleeps its own.
// Otherwise whether `also` may hold something: false when the wait saw it
// had nothing to read, so the caller need not read it.
std::optional<bool> peer_wait_io(const PeerSlot& slot, std::chrono::nanoseconds limit, int also);

}  // namespace ostrel::webrtc_transport
