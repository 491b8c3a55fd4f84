// The video track's frames on both sides (see video_track.hpp).

#include "video_track.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "ostrel/video-frame/annexb.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"
#include "peer_ops.hpp"

namespace ostrel::webrtc_transport::detail {

namespace vf = video_frame;

namespace {

constexpr std::size_t kReceiveQueueLimit = 30;
constexpr std::uint8_t kHighProfile = 100;

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The 90 kHz media time of a capture instant in nanoseconds (kept to 32 bits).
std::uint32_t media_time_90khz(std::uint64_t ns) {
  __extension__ using u128 = unsigned __int128;
  return static_cast<std::uint32_t>(static_cast<u128>(ns) * 90'000 / 1'000'000'000);
}

// Whether `now` comes after `last` on the 32-bit media clock (serial number
// arithmetic, so the clock may wrap during a long session).
bool later_media_time(std::uint32_t now, std::uint32_t last) {
  return static_cast<std::int32_t>(now - last) > 0;
}

// The negotiated payload type for the frame, in negotiated order.
std::optional<std::uint8_t> choose_payload_type(const rtc::MediaInfo& media,
                                                const vf::VideoFrame& frame, bool high) {
  if (frame.codec() == vf::Codec::Hevc) {
    for (const auto& c : media.codecs) {
      if (same_name(c.codec.name, "H265")) {
        return c.codec.payload_type;
      }
    }
    return std::nullopt;
  }
  const bool large = frame.width() > 1280 || frame.height() > 720;
  for (const auto& c : media.codecs) {
    if (!same_name(c.codec.name, "H264")) {
      continue;
    }
    const std::string id = profile_level_id(c.codec.fmtp);
    const bool match = high ? id == "640c28" : large ? id == "42e028" : id.rfind("42", 0) == 0;
    if (match) {
      return c.codec.payload_type;
    }
  }
  return std::nullopt;
}

}  // namespace

QueueResult FrameQueue::push(vf::VideoFrame frame) {
  if (frame.key()) {
    const bool dropped = !frames_.empty();
    frames_.clear();
    frames_.push_back(std::move(frame));
    return dropped ? QueueResult::QueuedAfterDrop : QueueResult::Queued;
  }
  frames_.push_back(std::move(frame));
  if (frames_.size() > kLimit) {
    frames_.clear();
    return QueueResult::DroppedKeyNeeded;
  }
  return QueueResult::Queued;
}

std::optional<vf::VideoFrame> FrameQueue::pop() {
  if (frames_.empty()) {
    return std::nullopt;
  }
  auto f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

std::string profile_level_id(std::string_view fmtp) {
  static constexpr std::string_view kKey = "profile-level-id=";
  std::string lower(fmtp);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t at = 0;
  while ((at = lower.find(kKey, at)) != std::string::npos) {
    if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ') {
      return lower.substr(at + kKey.size(), 6);
    }
    at += kKey.size();
  }
  return "42001f";
}

expected<bool, PeerCode> write_video_frame(PeerState& p, const vf::VideoFrame& frame,
                                           base::MonoTime now) {
  // 1. Only the host's video track sends.
  if (!p.is_host() || !p.has_video) {
    return make_unexpected(PeerCode::Binding);
  }
  VideoSendState& s = p.video_send;
  const FeatureFlags& f = p.features;
  const bool hevc = frame.codec() == vf::Codec::Hevc;
  // 2. to 4. What the viewer cannot use is refused.
  bool high = s.stream_high;
  bool refused = false;
  if (frame.key()) {
    if (!hevc) {
      const auto& sps = frame.parameter_sets().sps;
      high = sps.size() >= 2 && sps[1] == kHighProfile;
      refused = high && !f.high_profile;
    }
  } else {
    refused = !f.gop_feature || !s.continuity.would_accept(frame) ||
              (!hevc && s.stream_high && !f.high_profile);
  }
  if (hevc && (!f.hevc_feature || p.hevc_blocked)) {
    refused = true;
  }
  // 5. A refused frame turns into a key-frame request.
  if (refused) {
    p.key_frame_wanted = true;
    return false;
  }
  // 6. The track's media identifier.
  if (!p.video_mid) {
    return make_unexpected(PeerCode::Binding);
  }
  // 7. The payload type.
  const auto media = p.stack->media();
  if (!media || media->mid != *p.video_mid) {
    return false;
  }
  const auto payload_type = choose_payload_type(*media, frame, !hevc && high);
  if (!payload_type) {
    return false;
  }
  // 8. Continuity, then the write.
  if (!s.continuity.accept(frame)) {
    p.key_frame_wanted = true;
    return false;
  }
  if (!hevc) {
    s.stream_high = high;
  }
  s.payload_type = payload_type;
  auto written = p.stack->write_video(*p.video_mid, *payload_type, frame.data(),
                                      p.clock->wall_now(), media_time_90khz(frame.end()), now);
  if (!written) {
    return make_unexpected(PeerCode::Resources);
  }
  if (*written != rtc::WriteResult::Taken) {
    // The frames after it would not decode without it.
    p.key_frame_wanted = true;
    return false;
  }
  return true;
}

expected<bool, PeerCode> receive_video_data(PeerState& p, rtc::media::ReceivedFrame frame) {
  // 1. Only the viewer keeps video, of its track and codecs.
  if (p.is_host() || !p.video_mid || frame.mid != *p.video_mid) {
    return false;
  }
  const bool hevc = frame.codec == rtc::media::VideoCodecKind::H265;
  if (hevc && (!p.features.hevc_feature || p.hevc_blocked)) {
    return false;
  }
  VideoReceiveState& r = p.video_receive;
  // 2. H.264 with the constraint flags the decoder's checks expect (the
  // unit is the stack's, handed over: no copy unless a flag changes).
  vf::Bytes data = std::move(frame.data);
  if (!hevc) {
    if (auto patched = vf::patch_sps_constraints(data)) {
      data = std::move(*patched);
    }
  }
  // 3. Nothing older than what was accepted.
  if (r.last_media_time && !later_media_time(frame.media_time, *r.last_media_time)) {
    return false;
  }
  const vf::Codec codec = hevc ? vf::Codec::Hevc : vf::Codec::H264;
  // 4. A key access unit starts everything over.
  auto sets = vf::extract_parameter_sets(codec, data);
  p.key_request_wait.on_frame(p.now(), data.size(), sets.has_value());
  if (sets) {
    if (!r.parameter_sets || !(*r.parameter_sets == *sets)) {
      if (r.parameter_set_changes == std::numeric_limits<std::uint64_t>::max()) {
        return make_unexpected(PeerCode::Resources);
      }
      ++r.parameter_set_changes;
      r.parameter_sets = std::move(*sets);
    }
    r.last_media_time = frame.media_time;
    p.video_queue.clear();
    p.video_queue.push_back({hevc, std::move(data)});
    r.in_sync = true;
    r.stream_hevc = hevc;
    p.key_frame_wanted = false;
    return true;
  }
  // 5. A delta follows only its own stream.
  if (!p.features.gop_feature) {
    return false;
  }
  if (frame.contiguous && r.in_sync) {
    if (hevc == r.stream_hevc && !vf::check_delta_unit(codec, data)) {
      if (p.video_queue.size() < kReceiveQueueLimit) {
        r.last_media_time = frame.media_time;
        p.video_queue.push_back({hevc, std::move(data)});
        return true;
      }
      p.video_queue.clear();
    }
  }
  // 6. Out of sync until the next key frame.
  r.in_sync = false;
  p.key_frame_wanted = true;
  return false;
}

void resync_video_receiver(PeerState& p) {
  p.video_queue.clear();
  p.video_receive.in_sync = false;
  p.key_frame_wanted = true;
}

}  // namespace ostrel::webrtc_transport::detail
