#pragma once

// The host's picture for the real-stack tests: a moving pattern encoded
// with OpenH264 at the policy's frame rate and filled (with SEI user data)
// to its bit rate, so that what crosses the link follows the policy as a
// real encoder's output would; a key frame whenever one is wanted.

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>

#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/testing/openh264_codec.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"

namespace ostrel::webrtc_transport::testing {

namespace vf = video_frame;
namespace ip = input_protocol;
using namespace std::chrono_literals;
using SourceClock = std::chrono::steady_clock;

// An SEI unit of user data that fills an access unit up to `bytes`.
inline vf::Bytes filler_sei(std::size_t bytes) {
  vf::Bytes sei = {0, 0, 0, 1, 0x06, 0x05};
  std::size_t size = bytes > 32 ? bytes - 32 : 16;
  for (std::size_t n = size; n >= 255; n -= 255) {
    sei.push_back(0xFF);
  }
  sei.push_back(static_cast<std::uint8_t>(size % 255));
  sei.insert(sei.end(), 16, 0x5A);  // the UUID
  sei.insert(sei.end(), size - 16, 0xAA);
  sei.push_back(0x80);
  return sei;
}

// Puts `sei` in front of the first slice of an Annex-B unit.
inline vf::Bytes with_sei(const vf::Bytes& unit, const vf::Bytes& sei) {
  for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
      const std::uint8_t type = unit[i + 4] & 0x1F;
      if (type == 1 || type == 5) {
        vf::Bytes out(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(i));
        out.insert(out.end(), sei.begin(), sei.end());
        out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(i), unit.end());
        return out;
      }
    }
  }
  return unit;
}

// The host's picture: a moving pattern, encoded at the policy's frame rate
// and filled to its bit rate, a key frame whenever one is wanted.
struct SourceCounts {
  int produced = 0;
  int keys = 0;
  int refused = 0;
  std::uint64_t key_bytes = 0;  // of every key unit produced
  std::uint64_t bytes = 0;      // of every unit produced
  // When a key frame was asked for and when one was produced.
  std::vector<std::chrono::steady_clock::time_point> key_asked_at;
  std::vector<std::chrono::steady_clock::time_point> key_at;
};

class SyntheticSource final : public VideoSource {
 public:
  SyntheticSource(std::atomic<bool>& producing, SourceCounts& counts, int width = 320,
                  int height = 240)
      : counts_(counts),
        producing_(producing),
        width_(width),
        height_(height),
        encoder_({.width = width,
                  .height = height,
                  .bitrate = 600'000,
                  .screen_content = false,
                  .scene_change_detection = false}),
        y_(static_cast<std::size_t>(width * height)),
        uv_(static_cast<std::size_t>(width * height / 4), 128),
        ramp_(static_cast<std::size_t>(width + 256)) {
    for (std::size_t i = 0; i < ramp_.size(); ++i) {
      ramp_[i] = static_cast<std::uint8_t>(i & 0xFF);
    }
  }

  // A still screen: the same picture every `every` (a few dozen bytes of
  // an unchanged picture after the first), not filled to the policy's rate.
  void set_still(std::chrono::nanoseconds every) { still_every_ = every; }

  PeerCode apply_media_settings(const media_policy::MediaPolicy& policy) override {
    policy_ = policy;
    return PeerCode::Ok;
  }
  expected<std::optional<vf::VideoFrame>, PeerCode> poll_frame() override {
    const auto now = SourceClock::now();
    if (!producing_ || now < next_) {
      return std::optional<vf::VideoFrame>();
    }
    const auto interval =
        still_every_ ? *still_every_ : std::chrono::nanoseconds(1s) / policy_.frame_rate();
    // A late picture is not made up for (a capture at a fixed rate skips):
    // the encoder runs on the peer's own thread here, and a burst of
    // pictures to catch up would overflow the host's frame queue.
    next_ = next_ == SourceClock::time_point{} ? now + interval : std::max(next_ + interval, now);
    // Row r holds (c + r + 2 * count) mod 256 at column c.
    const int phase = still_every_ ? 0 : count_;
    for (int r = 0; r < height_; ++r) {
      std::memcpy(y_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width_),
                  ramp_.data() + ((r + phase * 2) & 0xFF), static_cast<std::size_t>(width_));
    }
    ++count_;
    const bool key = key_wanted_ || id_ == 0;
    auto unit = encoder_.encode(y_.data(), uv_.data(), uv_.data(), key);
    if (unit.empty()) {
      return std::optional<vf::VideoFrame>();
    }
    if (auto patched = vf::patch_sps_constraints(unit)) {
      unit = std::move(*patched);
    }
    const std::size_t target = policy_.bitrate() / 8 / policy_.frame_rate();
    if (!still_every_ && target > unit.size() + 64) {
      unit = with_sei(unit, filler_sei(target - unit.size()));
    }
    const auto t = static_cast<std::uint64_t>(now.time_since_epoch().count());
    const bool is_key = vf::extract_parameter_sets(vf::Codec::H264, unit).has_value();
    // Each key frame starts a generation of its own, as an encoder that was
    // set up again would.
    generation_ += is_key ? 1 : 0;
    const vf::Timing timing{++id_, t, t, generation_};
    auto frame = is_key ? vf::VideoFrame::new_key(vf::Codec::H264, timing, width_, height_, unit)
                        : vf::VideoFrame::new_delta(vf::Codec::H264, timing, width_, height_, unit);
    if (!frame) {
      ++counts_.refused;
      return std::optional<vf::VideoFrame>();
    }
    if (is_key) {
      key_wanted_ = false;
      ++counts_.keys;
      counts_.key_at.push_back(std::chrono::steady_clock::now());
      counts_.key_bytes += unit.size();
    }
    counts_.bytes += unit.size();
    ++counts_.produced;
    return std::optional(std::move(*frame));
  }
  void set_gop(bool) override {}
  void want_key_frame() override {
    key_wanted_ = true;
    counts_.key_asked_at.push_back(std::chrono::steady_clock::now());
  }
  void set_cursor_enabled(bool) override {}
  void set_high_profile_allowed(bool) override {}
  void set_hevc(bool) override {}
  std::vector<Bytes> take_cursor_messages() override {
    std::vector<Bytes> out;
    if (resend_) {
      resend_ = false;
      ip::CursorImage image{7, 8, 8, 1, 1, 100, Bytes(8 * 8 * 4, 0x40)};
      out.push_back(*ip::encode_cursor_channel_message(image));
    }
    if (count_ % 10 == 0 && count_ != last_position_) {
      last_position_ = count_;
      out.push_back(*ip::encode_cursor_channel_message(
          ip::CursorPosition{7, static_cast<std::uint16_t>(count_ % 300), 50, true}));
    }
    return out;
  }
  void resend_cursor_image() override { resend_ = true; }
  void set_view_size(std::optional<ViewSize>) override {}
  void set_full_quality(bool) override {}
  bool is_paused() override { return false; }
  bool take_pipeline_restored() override { return false; }

 private:
  SourceCounts& counts_;
  std::atomic<bool>& producing_;
  int width_;
  int height_;
  ostrel::testing::OpenH264Encoder encoder_;
  std::vector<std::uint8_t> y_, uv_, ramp_;
  media_policy::MediaPolicy policy_ = media_policy::MediaPolicy::initial();
  SourceClock::time_point next_{};
  int count_ = 0;
  int last_position_ = -1;
  std::uint64_t id_ = 0;
  std::uint64_t generation_ = 0;
  bool key_wanted_ = false;
  bool resend_ = false;
  std::optional<std::chrono::nanoseconds> still_every_;
};

}  // namespace ostrel::webrtc_transport::testing
