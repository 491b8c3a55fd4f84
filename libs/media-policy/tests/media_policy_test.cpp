/*
 * Pins the limits and rounding of the media policy, capture sizes, view size debouncing and
 * encoder bitrates, mostly through tables of inputs and exact results. Two tests add 20,000 rounds
 * of seeded random input and check rules that must hold whatever is drawn. The debouncer test is a
 * single sequence in which a poll depends on earlier commits, so its steps cannot be reordered.
 */
#include "ostrel/media-policy/media_policy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "ostrel/base/random.hpp"

namespace ostrel::media_policy {
namespace {

using namespace std::chrono_literals;

// Callers must pass values that create accepts, because the result is dereferenced after a check
// that does not stop the test.
MediaPolicy policy(std::uint32_t bitrate, std::uint32_t frame_rate, std::uint32_t height) {
  auto p = MediaPolicy::create(bitrate, frame_rate, height);
  EXPECT_TRUE(p.has_value());
  return *p;
}

TEST(MediaPolicy, ConstructorChecksEveryField) {
  struct Case {
    std::uint32_t bitrate, frame_rate, height;
    bool ok;
  };
  // The pairs around each limit show that both ends are inclusive: 64,000 to 30,000,000 for the
  // bitrate and 1 to 60 for the frame rate. Heights must match a fixed set, so 600 fails although
  // it lies between 540 and 720.
  const Case cases[] = {
      {64'000, 30, 720, true},      {30'000'000, 30, 720, true}, {63'999, 30, 720, false},
      {30'000'001, 30, 720, false}, {2'600'000, 0, 720, false},  {2'600'000, 61, 720, false},
      {2'600'000, 1, 360, true},    {2'600'000, 60, 1440, true}, {2'600'000, 30, 600, false},
      {2'600'000, 30, 540, true},   {2'600'000, 30, 1080, true}, {2'600'000, 30, 0, false},
      {2'600'000, 286, 720, false},  // would wrap to 30 in a byte
  };
  for (const auto& c : cases) {
    auto p = MediaPolicy::create(c.bitrate, c.frame_rate, c.height);
    EXPECT_EQ(p.has_value(), c.ok) << c.bitrate << " " << c.frame_rate << " " << c.height;
    if (p) {
      EXPECT_EQ(p->bitrate(), c.bitrate);
      EXPECT_EQ(p->frame_rate(), c.frame_rate);
      EXPECT_EQ(p->height(), c.height);
    } else {
      EXPECT_EQ(to_string(p.error()), "invalid media policy");
    }
  }
  auto p720 = MediaPolicy::new_720p(1'000'000, 15);
  ASSERT_TRUE(p720);
  EXPECT_EQ(p720->height(), 720);
  EXPECT_FALSE(MediaPolicy::new_720p(63'999, 15));
  EXPECT_FALSE(MediaPolicy::new_720p(1'000'000, 0));
}

TEST(MediaPolicy, InitialPolicyOfAHostPeer) {
  const auto p = MediaPolicy::initial();
  EXPECT_EQ(p.bitrate(), 2'600'000u);
  EXPECT_EQ(p.height(), 720);
  EXPECT_EQ(p.frame_rate(), 30);
}

TEST(MediaPolicy, FrameSendTime) {
  const auto p30 = policy(2'600'000, 30, 720);
  // An empty frame still takes one frame interval, 1/30 s cut to whole nanoseconds.
  EXPECT_EQ(p30.frame_send_time(0), 33'333'333ns);
  // At 2.6 Mbit/s this would take over 300 s, so the result shows the 2 s ceiling. The next case
  // uses the largest 64-bit size, where multiplying by 8 without care would wrap.
  EXPECT_EQ(p30.frame_send_time(100'000'000), 2s);
  EXPECT_EQ(p30.frame_send_time(~std::uint64_t{0}), 2s);
  // 325,000 bytes at 2.6 Mbit/s take exactly one second.
  EXPECT_EQ(p30.frame_send_time(325'000), 1s);
  const auto p1 = policy(30'000'000, 1, 720);
  EXPECT_EQ(p1.frame_send_time(0), 1s);
  EXPECT_GE(p1.frame_send_time(10), 1s);
  const auto p60 = policy(64'000, 60, 360);
  EXPECT_EQ(p60.frame_send_time(0), 16'666'666ns);
  // 8,000 bytes are 64,000 bits, exactly one second at this bitrate and well above the 1/60 s
  // interval.
  EXPECT_EQ(p60.frame_send_time(8'000), 1s);
}

TEST(MediaPolicy, ForBitrateLadder) {
  struct Case {
    std::uint32_t bitrate, frame_rate, height;
    std::uint64_t estimate;
    std::uint32_t want_bitrate, want_frame_rate, want_height;
  };
  // Height thresholds depend on the current height. From 540 it takes 384,000 to climb to 720, but
  // 720 holds until the estimate is down to 256,000, so values in between do not make the size
  // flip back and forth. At 128,000 or less, the listed heights all fall straight to 360.
  const Case cases[] = {
      {2'600'000, 30, 720, 100'000, 100'000, 1, 360},
      {2'600'000, 30, 720, 5'000'000, 5'000'000, 45, 720},
      {2'600'000, 30, 720, 50'000, 64'000, 1, 360},
      {2'600'000, 30, 720, 100'000'000, 30'000'000, 60, 720},
      {500'000, 10, 720, 700'000, 700'000, 15, 720},    // rising: floor 15
      {1'000'000, 30, 720, 700'000, 700'000, 15, 720},  // falling: cap 15
      {1'000'000, 10, 720, 700'000, 700'000, 10, 720},  // falling never raises
      {540'000, 10, 540, 300'000, 300'000, 10, 540},    // falling, 540 holds
      {200'000, 2, 540, 300'000, 300'000, 2, 540},      // rising: cap 10 floor 2
      {540'000, 10, 540, 128'000, 128'000, 1, 360},
      {64'000, 1, 360, 192'000, 192'000, 2, 540},
      {64'000, 1, 360, 191'999, 191'999, 2, 360},
      {64'000, 1, 360, 10'000'000, 10'000'000, 60, 540},  // one height step per call
      {300'000, 10, 540, 384'000, 384'000, 10, 720},
      {300'000, 10, 540, 383'999, 383'999, 10, 540},
      {2'600'000, 30, 720, 256'000, 256'000, 2, 540},
      {2'600'000, 30, 720, 256'001, 256'001, 10, 720},
      {2'600'000, 30, 1080, 200'000, 200'000, 2, 1080},
      {2'600'000, 30, 1440, 128'001, 128'001, 2, 1440},
      {2'600'000, 30, 1440, 128'000, 128'000, 1, 360},
      {1'000'000, 1, 720, 160'004, 160'004, 1, 540},  // floor 1
      {64'000, 1, 1080, 160'005, 160'005, 2, 1080},   // rising: floor 2
  };
  for (const auto& c : cases) {
    const auto start = policy(std::max<std::uint32_t>(c.bitrate, 64'000), c.frame_rate, c.height);
    const auto next = start.for_bitrate(c.estimate);
    EXPECT_EQ(next.bitrate(), c.want_bitrate) << c.estimate;
    EXPECT_EQ(next.frame_rate(), c.want_frame_rate) << c.bitrate << " -> " << c.estimate;
    EXPECT_EQ(next.height(), c.want_height) << c.height << " -> " << c.estimate;
  }
}

// Each result is the start of the next step, so the trace reaches states that the table does not
// list. The draws also go above the 30,000,000 cap and below the 64,000 floor, and each result
// must still pass create.
TEST(MediaPolicy, ForBitrateRandomTraceStaysValid) {
  base::SeededRandom random(0x5eed'0110);
  auto p = MediaPolicy::initial();
  for (int i = 0; i < 20'000; ++i) {
    std::uint64_t r = 0;
    ASSERT_TRUE(random.uniform(40'000'000, r));
    const auto next = p.for_bitrate(r);
    ASSERT_TRUE(MediaPolicy::create(next.bitrate(), next.frame_rate(), next.height()));
    if (next.bitrate() < p.bitrate()) {
      ASSERT_LE(next.frame_rate(), p.frame_rate()) << "frame rate rose on a falling step";
    }
    // Holds for any previous height, unlike climbing, which the ladder table limits to one step
    // per call.
    if (r <= 128'000) {
      ASSERT_EQ(next.height(), 360);
    }
    p = next;
  }
}

TEST(FitCaptureSize, Table) {
  struct Case {
    std::uint32_t w, h;
    std::uint16_t target;
    std::optional<ViewSize> view;
    bool coarse;
    CaptureSize want;
  };
  // Worked case: 1280x1024 at target 720 gives 1280 * 720 / 1024 = 900 wide. For 3440x1440 at
  // target 1080 the width stops at 1920, so the height is 803 and is made even, 802. Small
  // captures are not enlarged, and zero sizes end at 2x2. With coarse set, an 800x450 view gets
  // exactly half of the capture and 1100x620 gets all of it.
  const Case cases[] = {
      {2560, 1440, 720, std::nullopt, false, {1280, 720}},
      {1280, 1024, 720, std::nullopt, false, {900, 720}},
      {3440, 1440, 1080, std::nullopt, false, {1920, 802}},
      {800, 600, 1080, std::nullopt, false, {800, 600}},
      {1920, 1080, 1080, ViewSize{1440, 810}, false, {1440, 810}},
      {1920, 1080, 1080, ViewSize{1290, 726}, false, {1280, 720}},
      {1920, 1080, 1080, ViewSize{1300, 700}, false, {1240, 700}},
      {1920, 1080, 1080, ViewSize{1920, 1080}, false, {1920, 1080}},
      {1920, 1080, 1080, ViewSize{4000, 3000}, false, {1920, 1080}},
      {1920, 1080, 1080, ViewSize{800, 450}, true, {960, 540}},
      {1920, 1080, 1080, ViewSize{1100, 620}, true, {1920, 1080}},
      {1920, 1080, 720, ViewSize{960, 540}, false, {960, 540}},
      {0, 0, 720, std::nullopt, false, {2, 2}},
      {1, 1, 360, ViewSize{0, 0}, false, {2, 2}},
      {1920, 1080, 1080, ViewSize{0, 0}, false, {2, 2}},
      {1920, 1080, 1080, ViewSize{0, 0}, true, {2, 2}},
      {4'000'000'000u, 4'000'000'000u, 1440, std::nullopt, false, {1440, 1440}},
  };
  for (const auto& c : cases) {
    const auto got = fit_capture_size(c.w, c.h, c.target, c.view, c.coarse);
    EXPECT_EQ(got.width, c.want.width) << c.w << "x" << c.h << " target " << c.target;
    EXPECT_EQ(got.height, c.want.height) << c.w << "x" << c.h << " target " << c.target;
  }
}

TEST(FitCaptureSize, RandomInputsGiveEvenSizesWithinThePolicy) {
  base::SeededRandom random(0x0ca9'0110);
  // Uses EXPECT because fatal gtest assertions cannot be used in a lambda that returns a value.
  auto draw = [&](std::uint64_t bound) {
    std::uint64_t v = 0;
    EXPECT_TRUE(random.uniform(bound, v));
    return v;
  };
  for (int i = 0; i < 20'000; ++i) {
    const auto w = static_cast<std::uint32_t>(draw(5000));
    const auto h = static_cast<std::uint32_t>(draw(3000));
    const auto target = kHeights[draw(kHeights.size())];
    std::optional<ViewSize> view;
    if (draw(4) != 0) {
      // Braces fix the order of evaluation, so width is drawn before height and a seed gives the
      // same trace with any compiler.
      view = ViewSize{static_cast<std::uint16_t>(draw(65536)),
                      static_cast<std::uint16_t>(draw(65536))};
    }
    const bool coarse = draw(2) == 1;
    // The size without a view is the upper bound: a view may shrink the capture but never enlarge
    // it.
    const auto policy_size = fit_capture_size(w, h, target, std::nullopt, false);
    const auto got = fit_capture_size(w, h, target, view, coarse);
    ASSERT_EQ(got.width % 2, 0u);
    ASSERT_EQ(got.height % 2, 0u);
    ASSERT_GE(got.width, 2u);
    ASSERT_GE(got.height, 2u);
    ASSERT_LE(got.width, policy_size.width);
    ASSERT_LE(got.height, policy_size.height);
    ASSERT_LE(policy_size.height, std::max<std::uint32_t>(target, 2));
  }
}

TEST(ViewSizeDebouncer, CommitsFirstAtOnceThenEveryTwoSeconds) {
  ViewSizeDebouncer d;
  EXPECT_EQ(d.poll(0s), std::nullopt);
  d.set_pending(ViewSize{1280, 720});
  EXPECT_EQ(d.poll(10s), (ViewSize{1280, 720}));
  d.set_pending(ViewSize{1600, 900});
  // Only 1 s after the commit at 10 s, so the old size stays. The new one is taken at 12 s, when
  // exactly 2 s have passed.
  EXPECT_EQ(d.poll(11s), (ViewSize{1280, 720}));
  EXPECT_EQ(d.poll(11s + 999ms), (ViewSize{1280, 720}));
  EXPECT_EQ(d.poll(12s), (ViewSize{1600, 900}));
  // A change of 4 % in both sides is never committed.
  d.set_pending(ViewSize{1664, 936});
  EXPECT_EQ(d.poll(20s), (ViewSize{1600, 900}));
  EXPECT_EQ(d.poll(100s), (ViewSize{1600, 900}));
  // 5 % of the height alone is enough.
  d.set_pending(ViewSize{1600, 945});
  EXPECT_EQ(d.poll(101s), (ViewSize{1600, 945}));
  // Time going backwards commits nothing.
  d.set_pending(ViewSize{800, 600});
  EXPECT_EQ(d.poll(50s), (ViewSize{1600, 945}));
  // The poll at 50 s did not move the reference time: 103 s is 2 s after the commit at 101 s.
  EXPECT_EQ(d.poll(103s), (ViewSize{800, 600}));
  // A withdrawn size is committed too.
  d.set_pending(std::nullopt);
  EXPECT_EQ(d.poll(104s), (ViewSize{800, 600}));
  EXPECT_EQ(d.poll(105s), std::nullopt);
}

TEST(EncoderBitrates, BoostAndStart) {
  // 150 % would be 45,000,000, but a boost stops at 40,000,000. An input already above that is
  // returned unchanged, as the 45,000,000 case shows, and a percentage below 100 does not reduce
  // the bitrate.
  EXPECT_EQ(boosted_bitrate(30'000'000, 150), 40'000'000u);
  EXPECT_EQ(boosted_bitrate(8'000'000, 100), 8'000'000u);
  EXPECT_EQ(boosted_bitrate(10'000'000, 150), 15'000'000u);
  EXPECT_EQ(boosted_bitrate(10'000'000, 50), 10'000'000u);
  EXPECT_EQ(boosted_bitrate(45'000'000, 150), 45'000'000u);
  EXPECT_EQ(boosted_bitrate(4'000'000'000u, 4'000'000'000u), 4'000'000'000u);

  // The expected values fit half a bit per pixel and frame: 640 * 360 * 1 / 2 = 115,200. Here that
  // would be 13,824,000, so the 8,000,000 limit applies. A higher policy bitrate overrides the
  // limit, and it is also the floor for tiny sizes.
  EXPECT_EQ(encoder_start_bitrate(policy(2'600'000, 30, 720), 1280, 720), 8'000'000u);
  EXPECT_EQ(encoder_start_bitrate(policy(20'000'000, 30, 720), 1280, 720), 20'000'000u);
  EXPECT_EQ(encoder_start_bitrate(policy(64'000, 1, 360), 640, 360), 115'200u);
  EXPECT_EQ(encoder_start_bitrate(policy(64'000, 1, 360), 2, 2), 64'000u);
  // Width times height times frame rate exceeds 64 bits here, so a wrapped product could give a
  // wrong, low result.
  EXPECT_EQ(encoder_start_bitrate(policy(64'000, 60, 360), 0xFFFF'FFFFu, 0xFFFF'FFFFu), 8'000'000u);
}

}  // namespace
}  // namespace ostrel::media_policy
