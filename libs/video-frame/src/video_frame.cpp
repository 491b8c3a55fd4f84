/*
 * Builds frames that have passed their checks: the factories test the access unit and the timing
 * and size record, and hand back either a complete frame or one single error value. Key frames
 * keep the parameter sets found in their data, delta frames only the codec.
 */
#include "ostrel/video-frame/video_frame.hpp"

namespace ostrel::video_frame {

std::string_view to_string(FrameError) {
  return "invalid independent video frame";
}

// Both sizes must be even and at least 2, id, start and generation must not be 0, and start may
// equal end.
bool VideoFrame::record_ok(const Timing& t, std::uint32_t width, std::uint32_t height) {
  return width >= 2 && width <= kMaxFrameWidth && width % 2 == 0 && height >= 2 &&
         height <= kMaxFrameHeight && height % 2 == 0 && t.id != 0 && t.start >= 1 &&
         t.start <= t.end && t.generation >= 1;
}

expected<VideoFrame, FrameError> VideoFrame::new_key(Codec codec, Timing timing,
                                                     std::uint32_t width, std::uint32_t height,
                                                     Bytes data) {
  // Reads data, so it has to come before data is moved into the frame below.
  auto sets = extract_parameter_sets(codec, data);
  if (!sets || !record_ok(timing, width, height)) {
    return make_unexpected(FrameError::Invalid);
  }
  VideoFrame f;
  f.parameter_sets_ = std::move(*sets);
  f.data_ = std::move(data);
  f.timing_ = timing;
  f.width_ = width;
  f.height_ = height;
  f.key_ = true;
  return f;
}

expected<VideoFrame, FrameError> VideoFrame::new_key(std::uint64_t id, std::uint64_t timestamp,
                                                     std::uint32_t width, std::uint32_t height,
                                                     Bytes data) {
  // The one timestamp serves as start and end, and the generation is 1; a timestamp of 0 is
  // therefore refused by record_ok.
  return new_key(Codec::H264, Timing{id, timestamp, timestamp, 1}, width, height, std::move(data));
}

expected<VideoFrame, FrameError> VideoFrame::new_delta(Codec codec, Timing timing,
                                                       std::uint32_t width, std::uint32_t height,
                                                       Bytes data) {
  // check_delta_unit yields a value on failure, so a true result here means a bad unit.
  if (check_delta_unit(codec, data) || !record_ok(timing, width, height)) {
    return make_unexpected(FrameError::Invalid);
  }
  VideoFrame f;
  f.parameter_sets_.codec = codec;
  f.data_ = std::move(data);
  f.timing_ = timing;
  f.width_ = width;
  f.height_ = height;
  f.key_ = false;
  return f;
}

Bytes VideoFrame::into_data() && {
  // The frame gives up its parameter sets along with its data, but codec, timing and size can
  // still be read afterwards.
  parameter_sets_ = ParameterSets{{}, {}, {}, parameter_sets_.codec};
  return std::move(data_);
}

}  // namespace ostrel::video_frame
