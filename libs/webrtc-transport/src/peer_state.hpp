#pragma once

// The record of one peer. Each step of the library (offer and answer, the
// feature lines, the event pump, the I/O pass, the channel sends, liveness)
// works on it; the wrappers of peer.hpp reach it through the owner's slot.
// One thread uses a peer at a time; nothing here locks.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_state.hpp"
#include "ostrel/ice/ice_socket.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/rtc/stack.hpp"
#include "ostrel/webrtc-transport/features.hpp"
#include "ostrel/webrtc-transport/health.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "ostrel/webrtc-transport/peer_status.hpp"

namespace ostrel::webrtc_transport::detail {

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
  bool connected = false;  // the fingerprint was verified

  // Descriptions.
  LocalDescriptionRecord local;
  std::string published_digest;  // empty until the owner's envelope was checked
  std::optional<SignedDescription> remote;
  bool pending_offer = false;  // the stack holds the offer until the answer

  // Video.
  bool has_video = false;
  std::optional<std::string> video_mid;
  bool key_frame_wanted = false;
  bool hevc_blocked = false;
  bool offer_has_baseline_40 = false;
  std::deque<ReceivedVideoFrame> video_queue;  // viewer, at most 30

  FeatureFlags features;
  bool has_input_channel = false;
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

  std::optional<HealthMonitor> health;
  std::optional<base::MonoTime> next_timeout;

  // Media events.
  MediaState media;
  std::optional<ReceiverReport> last_receiver_report;
  std::optional<base::MonoTime> last_raise_at;
  std::optional<base::MonoTime> estimator_reset_at;
  std::uint64_t estimator_reset_rate = 0;

  // The I/O pass's own timing.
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
