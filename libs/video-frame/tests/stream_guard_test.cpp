/*
 * Checks which frame a stream guard lets follow the ones it has accepted, by id, start time,
 * generation, size, codec and parameter sets. The two builders make valid frames, so a refusal
 * comes from the guard and not from the frame's own checks. Most tests first feed a key frame,
 * since the guard takes nothing before one, and then vary the next frame.
 */
#include "ostrel/video-frame/stream_guard.hpp"

#include <gtest/gtest.h>

#include "units.hpp"

namespace ostrel::video_frame {
namespace {

using namespace test;

// 90 kHz tick length in nanoseconds is 11,111.1; times below are in ns.
VideoFrame key(std::uint64_t id, std::uint64_t t, std::uint64_t gen = 1, std::uint32_t w = 1280,
               Bytes unit = h264_key_unit()) {
  // The result is dereferenced unchecked, so the arguments must keep the frame's own rules, such
  // as an id and a time above 0.
  return *VideoFrame::new_key(Codec::H264, {id, t, t, gen}, w, 720, std::move(unit));
}
VideoFrame delta(std::uint64_t id, std::uint64_t t, std::uint64_t gen = 1, std::uint32_t w = 1280) {
  return *VideoFrame::new_delta(Codec::H264, {id, t, t, gen}, w, 720, annexb({h264_slice()}));
}

TEST(StreamGuard, FirstFrameMustBeKey) {
  StreamGuard g;
  EXPECT_FALSE(g.accept(delta(1, 1000000)));
  // The same id and time as the refused delta are still free, so a refusal leaves no trace in the
  // guard.
  EXPECT_TRUE(g.accept(key(1, 1000000)));
  EXPECT_TRUE(g.accept(delta(2, 2000000)));
}

TEST(StreamGuard, Rules) {
  struct C {
    const char* name;
    VideoFrame next;
    bool ok;
  };
  // t0 is exactly tick 90,000. Adding 5,000 ns gives 90,000.45, still the same tick, while 11,112
  // ns just reaches 90,001.
  const std::uint64_t t0 = 1'000'000'000;
  // The SPS differs from that of the first key frame, which is allowed only together with a higher
  // generation.
  const Bytes other_sets = annexb({h264_sps(100, 0x0c), h264_pps(), h264_idr()});
  const std::vector<C> cases = {
      {"next delta", delta(2, t0 + 33'000'000), true},
      {"same id", delta(1, t0 + 33'000'000), false},
      {"earlier start", delta(2, t0 - 1), false},
      {"same 90 kHz tick", delta(2, t0 + 5'000), false},
      {"next tick", delta(2, t0 + 11'112), true},
      {"lower generation", delta(2, t0 + 33'000'000, 0 + 1), true},
      {"other size", delta(2, t0 + 33'000'000, 2 - 1, 640), false},
      {"same key again", key(2, t0 + 33'000'000), true},
      {"key with other sets", key(2, t0 + 33'000'000, 1, 1280, other_sets), false},
      {"delta of higher generation", delta(2, t0 + 33'000'000, 2), false},
      {"key of higher generation, new size", key(2, t0 + 33'000'000, 2, 640, other_sets), true},
      {"hevc delta in h264 stream",
       *VideoFrame::new_delta(Codec::Hevc, {2, t0 + 33'000'000, t0 + 33'000'000, 1}, 1280, 720,
                              annexb({hevc_trail()})),
       false},
  };
  for (const C& c : cases) {
    // A new guard for each case keeps an accepted frame from changing the outcome of the next one.
    StreamGuard g;
    ASSERT_TRUE(g.accept(key(1, t0)));
    EXPECT_EQ(g.would_accept(c.next), c.ok) << c.name;
    EXPECT_EQ(g.accept(c.next), c.ok) << c.name;
  }
}

TEST(StreamGuard, LowerGenerationRefused) {
  StreamGuard g;
  ASSERT_TRUE(g.accept(key(1, 1000, 3)));
  // The id and time both advance, which leaves the generation as the only ground for refusal.
  EXPECT_FALSE(g.accept(key(2, 100000000, 2)));
}

TEST(StreamGuard, RebuildAdoptsNewSize) {
  StreamGuard g;
  ASSERT_TRUE(g.accept(key(1, 1000)));
  ASSERT_TRUE(g.accept(key(2, 100000000, 2, 640)));
  EXPECT_TRUE(g.accept(delta(3, 200000000, 2, 640)));
  EXPECT_FALSE(g.accept(delta(4, 300000000, 2, 1280)));
}

TEST(StreamGuard, WouldAcceptRecordsNothing) {
  StreamGuard g;
  ASSERT_TRUE(g.accept(key(1, 1000)));
  EXPECT_TRUE(g.would_accept(delta(2, 100000000)));
  // Had the first question recorded id 2, this one would be refused as a repeated id.
  EXPECT_TRUE(g.would_accept(delta(2, 100000000)));
}

}  // namespace
}  // namespace ostrel::video_frame
