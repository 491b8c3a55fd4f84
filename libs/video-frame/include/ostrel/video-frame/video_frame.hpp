#pragma once

#include <cstdint>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::video_frame {

// Identity and timing of a frame: frame number (not 0), first and second
// timestamps in nanoseconds (1 <= start <= end) and encoder generation (>= 1).
struct Timing {
  std::uint64_t id = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t generation = 0;

  bool operator==(const Timing&) const = default;
};

enum class FrameError { Invalid };
std::string_view to_string(FrameError e);

inline constexpr std::uint32_t kMaxFrameWidth = 2560;
inline constexpr std::uint32_t kMaxFrameHeight = 1440;

// One encoded access unit in Annex-B form, checked when it is built.
class VideoFrame {
 public:
  static expected<VideoFrame, FrameError> new_key(Codec codec, Timing timing, std::uint32_t width,
                                                  std::uint32_t height, Bytes data);
  // An H.264 key frame with timing (id, t, t, 1).
  static expected<VideoFrame, FrameError> new_key(std::uint64_t id, std::uint64_t timestamp,
                                                  std::uint32_t width, std::uint32_t height,
                                                  Bytes data);
  static expected<VideoFrame, FrameError> new_delta(Codec codec, Timing timing, std::uint32_t width,
                                                    std::uint32_t height, Bytes data);

  const ParameterSets& parameter_sets() const { return parameter_sets_; }
  const Bytes& data() const { return data_; }
  const Timing& timing() const { return timing_; }
  std::uint64_t id() const { return timing_.id; }
  std::uint64_t start() const { return timing_.start; }
  std::uint64_t end() const { return timing_.end; }
  std::uint64_t generation() const { return timing_.generation; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool key() const { return key_; }
  Codec codec() const { return parameter_sets_.codec; }

  // Gives up the access unit and drops the parameter sets.
  Bytes into_data() &&;

 private:
  VideoFrame() = default;
  static bool record_ok(const Timing& t, std::uint32_t width, std::uint32_t height);

  ParameterSets parameter_sets_;
  Bytes data_;
  Timing timing_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool key_ = false;
};

}  // namespace ostrel::video_frame
