/*
 * Checks the rules a video frame must meet when it is made, and what it hands back afterwards. A
 * table runs the same timing and size cases through the key and delta constructors, and the other
 * tests cover the match between unit and frame kind, the kept parameter sets and the defaults of
 * the short form.
 */
#include "ostrel/video-frame/video_frame.hpp"

#include <gtest/gtest.h>

#include "units.hpp"

namespace ostrel::video_frame {
namespace {

using namespace test;

TEST(VideoFrame, RecordRules) {
  struct C {
    const char* name;
    Timing t;
    std::uint32_t w, h;
    bool ok;
  };
  // Timing is given as id, start, end, generation. Sizes must be even, from 2 up to 2560 by 1440:
  // 2561 is both odd and too large, so 2562 checks the limit alone, and 3 checks evenness alone.
  const std::vector<C> cases = {
      {"plain", {1, 5, 5, 1}, 1280, 720, true},
      {"smallest", {1, 1, 1, 1}, 2, 2, true},
      {"largest", {1, 1, 9, 1}, 2560, 1440, true},
      {"width 2561", {1, 1, 1, 1}, 2561, 720, false},
      {"width 2562", {1, 1, 1, 1}, 2562, 720, false},
      {"height 1441", {1, 1, 1, 1}, 1280, 1441, false},
      {"width 3", {1, 1, 1, 1}, 3, 720, false},
      {"width 0", {1, 1, 1, 1}, 0, 720, false},
      {"start 0", {1, 0, 1, 1}, 1280, 720, false},
      {"end before start", {1, 5, 4, 1}, 1280, 720, false},
      {"id 0", {0, 1, 1, 1}, 1280, 720, false},
      {"generation 0", {1, 1, 1, 0}, 1280, 720, false},
  };
  for (const C& c : cases) {
    // Each constructor gets a unit of its own kind, so that only the timing or the size can decide
    // the outcome.
    EXPECT_EQ(VideoFrame::new_key(Codec::H264, c.t, c.w, c.h, h264_key_unit()).has_value(), c.ok)
        << c.name;
    EXPECT_EQ(VideoFrame::new_delta(Codec::H264, c.t, c.w, c.h, annexb({h264_slice()})).has_value(),
              c.ok)
        << c.name;
  }
}

TEST(VideoFrame, KeyFrameKeepsParameterSets) {
  auto f = VideoFrame::new_key(Codec::Hevc, {3, 10, 20, 2}, 640, 360, hevc_key_unit());
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->key());
  EXPECT_EQ(f->codec(), Codec::Hevc);
  EXPECT_EQ(f->parameter_sets().vps, hevc_vps());
  EXPECT_EQ(f->timing(), (Timing{3, 10, 20, 2}));
  // The rvalue call gives up the frame's bytes, so f is not read after this.
  Bytes data = std::move(*f).into_data();
  EXPECT_EQ(data, hevc_key_unit());
}

TEST(VideoFrame, ShortFormAndUnitChecks) {
  auto f = VideoFrame::new_key(7, 1234, 1920, 1080, h264_key_unit());
  ASSERT_TRUE(f);
  // The short form takes one time for both start and end, and fills in generation 1 and H.264.
  EXPECT_EQ(f->timing(), (Timing{7, 1234, 1234, 1}));
  EXPECT_EQ(f->codec(), Codec::H264);
  // The timing and size are the smallest allowed, so the refusal is due to the unit: a lone slice
  // can't start a stream.
  auto bad = VideoFrame::new_key(Codec::H264, {1, 1, 1, 1}, 2, 2, annexb({h264_slice()}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "invalid independent video frame");
  // The reverse is refused too: a unit with an IDR can't pass as a delta.
  EXPECT_FALSE(VideoFrame::new_delta(Codec::H264, {1, 1, 1, 1}, 2, 2, h264_key_unit()));
  auto d = VideoFrame::new_delta(Codec::Hevc, {1, 1, 1, 1}, 2, 2, annexb({hevc_trail()}));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->key());
  EXPECT_TRUE(d->parameter_sets().sps.empty());
}

}  // namespace
}  // namespace ostrel::video_frame
