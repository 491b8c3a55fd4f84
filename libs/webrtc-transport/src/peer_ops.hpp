#pragma once

// The steps of a peer, each on its record. The wrappers of peer.hpp call
// them through the owner's slot; every code other than Ok closes the peer.

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ostrel/ice/turn_relay.hpp"
#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/media-policy/send_budget.hpp"
#include "ostrel/rtc/media/codecs.hpp"
#include "ostrel/session-extras/message.hpp"
#include "ostrel/video-frame/video_frame.hpp"
#include "peer_state.hpp"

namespace ostrel::webrtc_transport::detail {

// A send: the code that closes the peer, or whether the message was written.
using SendResult = expected<bool, PeerCode>;

// --- construction (build_peer.cpp) ----------------------------------------
expected<std::unique_ptr<PeerState>, PeerCode> build_peer(
    const Context& context, PeerRole role, PermissionSource permission, bool video,
    const std::optional<ice::TurnRelay>& relay, const NetworkScope& scope,
    rtc::media::CodecFlags codecs, const PeerEnvironment& env);
// The stack of a new peer, configured for its role, media and codecs.
expected<std::unique_ptr<rtc::Stack>, PeerCode> configure_stack(PeerRole role, bool video,
                                                                rtc::media::CodecFlags codecs,
                                                                base::MonoTime start,
                                                                const PeerEnvironment& env,
                                                                base::Random& random);

// --- offer and answer (offer_answer.cpp) ----------------------------------
PeerCode create_local_offer(PeerState& p, bool video, bool files, bool input);
expected<std::unique_ptr<PeerState>, PeerCode> accept_remote_offer(
    const SignedDescription& offer, PermissionSource permission, bool full,
    const NetworkScope& scope, const std::optional<ice::TurnRelay>& relay,
    const PeerEnvironment& env);
PeerCode check_published_description(PeerState& p, const SignedDescription& record);
PeerCode accept_remote_answer(PeerState& p, const SignedDescription& record);
PeerCode offer_view_size(PeerState& p, std::uint32_t width, std::uint32_t height);
// The upper-case hex text of a fingerprint ("AB:CD:...").
std::string fingerprint_text(const rtc::Fingerprint& fp);
// The Connected check: the stack's remote fingerprint against the signed text.
bool remote_fingerprint_matches(const rtc::Fingerprint& remote, std::string_view signed_text);

// --- feature lines (feature_negotiation.cpp) ------------------------------
PeerCode offer_clipboard_attribute(PeerState& p);
PeerCode offer_notice_attribute(PeerState& p);
PeerCode offer_extras_attributes(PeerState& p, unsigned wishes);
PeerCode offer_power_print_attributes(PeerState& p);
PeerCode offer_saver_attribute(PeerState& p);
PeerCode offer_wifi_attribute(PeerState& p);
PeerCode offer_xfer_attribute(PeerState& p);
PeerCode offer_audio_attributes(PeerState& p, unsigned wishes);
PeerCode offer_devkey_attributes(PeerState& p, std::string_view block);
PeerCode answer_clipboard_attribute(PeerState& p);
PeerCode answer_notice_attribute(PeerState& p);
PeerCode answer_extras_attributes(PeerState& p);
PeerCode answer_power_print_attributes(PeerState& p);
PeerCode answer_saver_attribute(PeerState& p);
PeerCode answer_xfer_attribute(PeerState& p);
PeerCode answer_audio_attributes(PeerState& p, unsigned support);
// Viewer: the features of the applied answer beyond those accept_remote_answer reads.
void apply_answer_features(PeerState& p);
// Whether the remote description carries this exact line (false without one).
bool remote_has(const PeerState& p, std::string_view line);

// --- liveness and health (liveness.cpp) -----------------------------------
PeerCode check_peer_liveness(PeerState& p);
// The same with the permission source's answer already asked for (the
// pump asks once for all its outputs): the permit's end is compared with
// the clock, the other checks run as they are.
PeerCode check_peer_liveness(PeerState& p, const expected<base::MonoTime, PeerCode>& permit);
// Sends the pong and ping that are due. channel_open is cleared when the
// health channel has no id yet.
PeerCode health_send_step(PeerState& p, base::MonoTime now, std::uint64_t own_count,
                          bool& channel_open);

// --- events and channels (event_pump.cpp, channel_send.cpp) ---------------
PeerCode pump_peer_events(PeerState& p);
// The same with the permission source's answer already asked for (a pass
// of the I/O asks once for all it does).
PeerCode pump_peer_events(PeerState& p, const expected<base::MonoTime, PeerCode>& permit);
// Before a write on a data channel: the time the last pass owed the stack.
void give_stack_time(PeerState& p);
// The generic send rule after the operation's own checks: not written while
// the slot is empty (or its open flag clear), Closed when the stack forgot
// the channel, not written past the buffer limit, Handshake on a refused write.
SendResult send_on_channel(PeerState& p, const ChannelSlot& slot, bool needs_open_flag,
                           std::span<const std::uint8_t> message, std::size_t buffer_limit);
SendResult send_files_message(PeerState& p, std::span<const std::uint8_t> message);
SendResult send_input_message(PeerState& p, std::span<const std::uint8_t> message);

// --- the I/O pass (io_pass.cpp) -------------------------------------------
expected<PeerStatus, PeerCode> drive_peer_io(PeerState& p);
// The transfer queues are full enough that reading waits (the datagrams
// stay in the socket).
bool transfer_backlog(const PeerState& p);

// --- feature channels and the media path (feature_channels.cpp,
//     media_steps.cpp): the receive handlers the event pump routes to and
//     the media steps it calls.
PeerCode on_cursor_channel_message(PeerState& p, std::span<const std::uint8_t> bytes);
PeerCode on_audio_message(PeerState& p, std::span<const std::uint8_t> bytes);
PeerCode on_extras_message(PeerState& p, std::span<const std::uint8_t> bytes);
PeerCode on_transfer_message(PeerState& p, rtc::ChannelId id, std::span<const std::uint8_t> bytes);
PeerCode on_clipboard_message(PeerState& p, std::span<const std::uint8_t> bytes);
// A loss fraction of the other side's receiver reports, or none.
PeerCode on_loss_report(PeerState& p, std::optional<float> loss);
// The estimator parts of a statistics report: the controller's activity
// mark, and on a fast path the raise of the estimator's rate.
PeerCode on_statistics_alive(PeerState& p, base::MonoTime now);
PeerCode on_statistics_raise(PeerState& p, const rtc::Stats& stats, base::MonoTime now);
// A transport-wide estimate of the stack.
PeerCode on_bandwidth_estimate(PeerState& p, const rtc::event::BandwidthEstimate& estimate,
                               base::MonoTime now);
// A complete access unit of the incoming track; true when it was queued.
expected<bool, PeerCode> receive_video_data(PeerState& p, rtc::media::ReceivedFrame frame);
// Viewer: asks the host for a key frame when the receiver wants one.
void request_key_frame(PeerState& p, base::MonoTime now);
// Host with video: a health round trip for the media state; the window's
// minimum and whether it was above threshold 1.
expected<MediaState::RttVerdict, PeerCode> on_rtt_sample(PeerState& p, Duration rtt,
                                                         base::MonoTime now);

// --- the host's video send path (send_rate.cpp) ---------------------------
// The media policy of this pass; the stack's desired bit rate; whether the
// next access unit may go now; the write of one access unit.
expected<media_policy::MediaPolicy, PeerCode> update_send_bitrate(PeerState& p);
PeerCode update_desired_bitrate(PeerState& p, std::uint32_t bitrate, bool sending);
expected<bool, PeerCode> pace_next_frame(PeerState& p, const media_policy::MediaPolicy& policy);
PeerCode send_video_frame(PeerState& p, const video_frame::VideoFrame& frame);
// The transfer budgets beside the video: version 2 (bit/s; none, unpaced,
// on a viewer, a host without video, and while nothing of the picture waits
// to go: `frames_waiting` tells the host thread's own queue) and version 1
// (rate and chunk; the rate is kept in the statistics).
std::optional<std::uint64_t> v2_transfer_budget(PeerState& p, bool frames_waiting);
media_policy::FilesBudget v1_transfer_budget(PeerState& p);

// --- the cursor channel's sends (cursor_sends.cpp) -------------------------
SendResult send_cursor_message(PeerState& p, std::span<const std::uint8_t> bytes);
SendResult send_view_size(PeerState& p, std::uint32_t width, std::uint32_t height);
SendResult send_hevc_block_request(PeerState& p);
SendResult send_paused_state(PeerState& p, bool paused);
SendResult send_cursor_bytes(PeerState& p, std::span<const std::uint8_t> bytes);
SendResult send_notice(PeerState& p, std::uint8_t code);
expected<std::vector<input_protocol::HostMessage>, PeerCode> take_cursor_state(PeerState& p);

// --- extras and transfer channels (extras_channel.cpp, transfer_channels.cpp)
session_extras::ExtrasFeatures extras_features(const PeerState& p);
SendResult send_extras_message(PeerState& p, const session_extras::ExtrasMessage& message);
SendResult send_transfer_control(PeerState& p, std::span<const std::uint8_t> bytes);
SendResult send_transfer_data(PeerState& p, std::span<const std::uint8_t> bytes);
// Whether `wanted` more bytes may go on the data channel now.
SendResult transfer_send_budget(PeerState& p, std::size_t wanted);

}  // namespace ostrel::webrtc_transport::detail
