#pragma once

// The video track's frames: the host's send queue (at most three waiting;
// a key frame replaces what waits), the send decision with the choice of
// payload type, and the viewer's receive path that keeps the stream
// decodable (a key frame and its deltas, or nothing until the next key).

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "ostrel/video-frame/video_frame.hpp"
#include "peer_state.hpp"

namespace ostrel::webrtc_transport::detail {

enum class QueueResult : std::uint8_t {
  Queued,
  QueuedAfterDrop,   // a key frame replaced frames that waited
  DroppedKeyNeeded,  // a fourth frame emptied the queue: ask for a key frame
};

class FrameQueue {
 public:
  static constexpr std::size_t kLimit = 3;

  QueueResult push(video_frame::VideoFrame frame);
  std::optional<video_frame::VideoFrame> pop();
  bool empty() const { return frames_.empty(); }
  std::size_t size() const { return frames_.size(); }

 private:
  std::deque<video_frame::VideoFrame> frames_;
};

// The profile-level-id of an H.264 format line (42001f when absent), lower case.
std::string profile_level_id(std::string_view fmtp);

// Host: writes one access unit on the video track at `now`. True when the
// stack took it; false when it was refused (a key frame is then wanted) or
// not taken.
expected<bool, PeerCode> write_video_frame(PeerState& p, const video_frame::VideoFrame& frame,
                                           base::MonoTime now);

// Viewer: a decoder that asks for a fresh start (only with delta frames):
// the queue empties and the receiver waits for the next key frame.
void resync_video_receiver(PeerState& p);

}  // namespace ostrel::webrtc_transport::detail
