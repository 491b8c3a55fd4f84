#pragma once

#include <optional>

#include "ostrel/video-frame/video_frame.hpp"

namespace ostrel::video_frame {

// Whether a frame may follow the previous one on the same stream: ids and
// timestamps grow, a new encoder generation starts with a key frame, and
// within a generation the size and parameter sets stay the same.
class StreamGuard {
 public:
  bool accept(const VideoFrame& frame);
  bool would_accept(const VideoFrame& frame) const;

 private:
  struct State {
    ParameterSets parameter_sets;
    std::uint64_t id = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t generation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  enum class Verdict { Refuse, Record, Rebuild };
  Verdict judge(const VideoFrame& frame) const;

  std::optional<State> state_;
};

}  // namespace ostrel::video_frame
