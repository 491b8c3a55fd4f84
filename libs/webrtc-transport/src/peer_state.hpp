#pragma once

// The record of one peer. Each step of the library (offer and answer, the
// feature lines, the event pump, the I/O pass, the channel sends, liveness)
// works on it; the wrappers of peer.hpp reach it through the owner's slot.
// One thread uses a peer at a time; nothing here locks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key_request_wait.hpp"
#include "media_state.hpp"
#include "ostrel/audio/audio_message.hpp"
#include "ostrel/ice/ice_socket.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/rtc/stack.hpp"
#include "ostrel/session-extras/message.hpp"
#include "ostrel/video-frame/media_helpers.hpp"
#include "ostrel/video-frame/stream_guard.hpp"
#include "ostrel/webrtc-transport/features.hpp"
#include "ostrel/webrtc-transport/health.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "ostrel/webrtc-transport/peer_status.hpp"

namespace ostrel::webrtc_transport::detail {

// The time a peer has to connect once it can.
inline constexpr std::chrono::seconds kConnectTime{10};

// One data channel of the peer: the stack's id once known, and for the
// channels the host opens, whether their open event was accepted.
struct ChannelSlot {
  std::optional<rtc::ChannelId> id;
  bool open = false;
};

struct Channels {
  ChannelSlot health;
  ChannelSlot files;
  ChannelSlot input;
  ChannelSlot cursor;
  ChannelSlot audio;
  ChannelSlot extras;
  ChannelSlot xfer_control;
  ChannelSlot xfer_data;
};

// What the viewer keeps of the cursor channel until the session takes it.
struct CursorReceiveState {
  std::deque<input_protocol::HostMessage> images;  // at most 16
  std::optional<input_protocol::HostMessage> position;
  std::optional<input_protocol::HostMessage> paused;
  std::optional<input_protocol::HostMessage> notice;
  std::deque<input_protocol::HostMessage> labels;  // at most 4
};

// The host's view of the viewer's window (cursor channel, type 3).
struct ViewerViewSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool known = false;
};

// The previous receiver report of the video stream (egress statistics).
struct ReceiverReport {
  std::uint32_t extended_highest_sequence = 0;
  std::int32_t cumulative_lost = 0;
};

// The host's side of the video track: the continuity of what was sent, the
// profile of the stream and the payload type in use.
struct VideoSendState {
  video_frame::StreamGuard continuity;
  bool stream_high = false;  // the last H.264 key frame sent was High profile
  std::optional<std::uint8_t> payload_type;
};

// The viewer's receiver: whether it holds a key frame and every later delta,
// the codec it is synced to, the last media time and parameter sets.
struct VideoReceiveState {
  bool in_sync = false;
  bool stream_hevc = false;
  std::optional<std::uint32_t> last_media_time;
  std::optional<video_frame::ParameterSets> parameter_sets;
  std::uint64_t parameter_set_changes = 0;
};

// When the host wrote its last access units and when the next may go.
struct Pacing {
  std::uint64_t last_frame_bytes = 0;
  std::optional<base::MonoTime> last_frame_at;
  std::optional<base::MonoTime> prev_frame_at;
  std::optional<Duration> frame_interval;
  std::optional<base::MonoTime> pace_anchor;
  std::optional<base::MonoTime> pace_next;
};

// The audio-video clock of the host: the smallest offset between the
// frames' capture times and their send times over 30 s windows.
struct AvClock {
  video_frame::TimestampSmoother smoother;  // offset_a: this window, offset_b: the last one
  bool started = false;
  base::MonoTime window_start{};
};

// The accounting of the transfer data channel's send budget.
struct TransferSendAccount {
  std::uint64_t written = 0;  // bytes written to the channel
  std::optional<std::pair<base::MonoTime, std::uint64_t>> sample;
  double drain_rate = 0;  // bytes per second
};

// Clipboard texts received (both sides) and acknowledgements (viewer).
struct ClipboardReceiveState {
  std::deque<std::pair<std::uint32_t, std::string>> texts;  // at most 4
  std::deque<std::uint32_t> acks;                           // at most 16
  input_protocol::Reassembly reassembly;
};

struct PeerState {
  // Environment and identity.
  const base::Clock* clock = nullptr;
  std::unique_ptr<rtc::Stack> stack;
  std::optional<ice::IceSocket> socket;
  PeerRole role = PeerRole::Viewer;
  Context context;
  PermissionSource permission;
  NetworkScope scope;
  base::MonoTime created_at{};
  base::MonoTime connect_deadline{};
  // Viewer: the offer carries the device-key proof, so the host may hold it
  // unanswered while its person decides on a changed key. Until the answer
  // comes the connection cannot start, so the 10 s to connect count from
  // the answer (the connect flow bounds the wait for it).
  bool answer_may_wait = false;
  bool connected = false;  // the fingerprint was verified

  // Descriptions.
  LocalDescriptionRecord local;
  std::string published_digest;  // empty until the owner's envelope was checked
  std::optional<SignedDescription> remote;
  bool pending_offer = false;  // the stack holds the offer until the answer

  // Video.
  bool has_video = false;
  std::optional<std::string> video_mid;
  // Host: a frame was refused or the viewer asked for one. Viewer: the
  // receiver waits for a key frame.
  bool key_frame_wanted = false;
  bool hevc_blocked = false;
  bool hevc_block_written = false;  // viewer: the request went out once
  bool offer_has_baseline_40 = false;
  VideoSendState video_send;                   // host
  VideoReceiveState video_receive;             // viewer
  std::deque<ReceivedVideoFrame> video_queue;  // viewer, at most 30
  Pacing pacing;                               // host
  std::uint64_t desired_bitrate = kInitialEstimate;
  std::optional<base::MonoTime> key_frame_requested_at;  // viewer
  KeyRequestWait key_request_wait;                       // viewer
  AvClock avclock;                                       // host, with the audio-video clock
  media_policy::ViewSizeDebouncer view_debouncer;        // host

  FeatureFlags features;
  bool has_input_channel = false;
  bool power_requests = true;           // host: the power feature may be answered
  bool data_saver = false;              // viewer: the preference; host: the value received
  std::optional<bool> data_saver_sent;  // viewer: the value last written
  ViewerViewSize view_size;             // host
  CursorReceiveState cursor_state;      // viewer

  Channels channels;
  std::deque<Bytes> files_queue;         // at most 4
  std::deque<Bytes> input_queue;         // host, at most 256
  std::deque<Bytes> xfer_control_queue;  // at most 1,024
  std::deque<Bytes> xfer_data_queue;     // at most 25,165,824 bytes in all
  std::size_t xfer_data_bytes = 0;
  TransferSendAccount xfer_send;
  std::deque<session_extras::ExtrasMessage> extras_queue;  // at most 512
  audio::AudioEventQueue audio_queue;                      // at most 100, frames go first
  ClipboardReceiveState clipboard;

  std::optional<HealthMonitor> health;
  std::optional<base::MonoTime> next_timeout;

  // Media events.
  MediaState media;
  std::optional<ReceiverReport> last_receiver_report;
  std::optional<base::MonoTime> last_raise_at;
  std::optional<base::MonoTime> estimator_reset_at;
  std::uint64_t estimator_reset_rate = 0;

  // The I/O pass's own timing.
  // The last pass gave the stack no time (no datagram, no timer): the
  // first write after it gives it (give_stack_time), so that the data
  // channels' timers that write starts count from then.
  bool stack_time_owed = false;
  std::optional<base::MonoTime> last_io_call;
  Duration max_call_gap{};
  std::optional<base::MonoTime> last_accepted_at;
  bool stall_counted = false;

  PeerStatus status;

  base::MonoTime now() const { return clock->mono_now(); }
  bool is_host() const { return role == PeerRole::Host; }
  bool published() const { return !published_digest.empty(); }
  // This side's own video frame count: frames sent on the host, frames
  // received on the viewer.
  std::uint64_t own_frame_count() const {
    return is_host() ? status.frames_sent : status.frames_received;
  }
};

}  // namespace ostrel::webrtc_transport::detail
