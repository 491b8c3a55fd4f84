#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::media_policy {

// Times of a peer connection: the duration since the peer started.
using PeerTime = std::chrono::nanoseconds;

inline constexpr std::uint32_t kMinBitrate = 64'000;
inline constexpr std::uint32_t kMaxBitrate = 30'000'000;
inline constexpr std::uint32_t kMinFrameRate = 1;
inline constexpr std::uint32_t kMaxFrameRate = 60;
inline constexpr std::array<std::uint16_t, 5> kHeights = {360, 540, 720, 1080, 1440};

// What each host peer starts with.
inline constexpr std::uint32_t kStartBitrate = 2'600'000;
inline constexpr std::uint16_t kStartHeight = 720;
inline constexpr std::uint8_t kStartFrameRate = 30;

enum class PolicyError {
  Invalid,
};

// "invalid media policy"
std::string_view to_string(PolicyError e);

// How the host's picture is produced: the encoder's bit rate, the frame rate
// and the picture height. Every value that exists is within the ranges above.
class MediaPolicy {
 public:
  // Refuses any field out of range ("invalid media policy").
  static expected<MediaPolicy, PolicyError> create(std::uint32_t bitrate, std::uint32_t frame_rate,
                                                   std::uint32_t height);
  // The same checks, height fixed at 720 lines.
  static expected<MediaPolicy, PolicyError> new_720p(std::uint32_t bitrate,
                                                     std::uint32_t frame_rate);
  // 2,600,000 bit/s, 720 lines, 30 frames per second.
  static constexpr MediaPolicy initial() {
    return MediaPolicy(kStartBitrate, kStartHeight, kStartFrameRate);
  }

  std::uint32_t bitrate() const { return bitrate_; }
  std::uint16_t height() const { return height_; }
  std::uint8_t frame_rate() const { return frame_rate_; }

  // The time one encoded frame of `bytes` occupies the link: the larger of its
  // send time at the policy's bit rate and the frame interval, at most 2 s.
  std::chrono::nanoseconds frame_send_time(std::uint64_t bytes) const;

  // The next policy on the ladder for a bit-rate estimate (bit/s).
  MediaPolicy for_bitrate(std::uint64_t estimate) const;

  friend bool operator==(const MediaPolicy&, const MediaPolicy&) = default;

 private:
  constexpr MediaPolicy(std::uint32_t bitrate, std::uint16_t height, std::uint8_t frame_rate)
      : bitrate_(bitrate), height_(height), frame_rate_(frame_rate) {}

  std::uint32_t bitrate_;
  std::uint16_t height_;
  std::uint8_t frame_rate_;
};

// A window size reported by the viewer.
struct ViewSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const ViewSize&, const ViewSize&) = default;
};

struct CaptureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CaptureSize&, const CaptureSize&) = default;
};

// The size the helper captures and encodes: the source scaled to the policy
// height (never up, never wider than 16:9 at that height), then fitted to the
// viewer's committed window size. Both sides even and at least 2.
CaptureSize fit_capture_size(std::uint32_t source_width, std::uint32_t source_height,
                             std::uint16_t target_height, std::optional<ViewSize> view,
                             bool coarse);

// Debounces the viewer's window size: a change of at least 5 % is taken at
// once the first time and then at most every 2 seconds.
class ViewSizeDebouncer {
 public:
  // The latest size the viewer reported (none when it withdrew its size).
  void set_pending(std::optional<ViewSize> size) { pending_ = size; }
  std::optional<ViewSize> pending() const { return pending_; }
  std::optional<ViewSize> committed() const { return committed_; }

  // Commits a wanted change when allowed and returns the size in use. A time
  // earlier than the last commit commits nothing.
  std::optional<ViewSize> poll(PeerTime now);

 private:
  std::optional<ViewSize> pending_;
  std::optional<ViewSize> committed_;
  std::optional<PeerTime> last_commit_;
};

// The mean bit rate the hardware encoder is told: above 100 % the base is
// raised by the percentage, at most to 40,000,000 (never below the base).
std::uint32_t boosted_bitrate(std::uint32_t base, std::uint32_t percentage);

// The average bit rate the encoder starts with in its default mode.
std::uint32_t encoder_start_bitrate(const MediaPolicy& policy, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace ostrel::media_policy
