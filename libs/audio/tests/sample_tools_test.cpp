#include "ostrel/audio/sample_tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace ostrel::audio {
namespace {

std::vector<float> ramp(std::size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(SampleRing, KeepsAtMostTwentyFiveChunks) {
  SampleRing ring(960, 2);
  EXPECT_EQ(ring.chunk_len(), 1920u);
  for (int chunk = 0; chunk < 30; ++chunk) {
    ring.push(std::vector<float>(1920, static_cast<float>(chunk)));
  }
  EXPECT_EQ(ring.size(), 48000u);
  auto first = ring.pop_chunk();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1920u);
  EXPECT_EQ((*first)[0], 5.0f);  // the sixth pushed
  EXPECT_EQ((*first)[1919], 5.0f);
}

TEST(SampleRing, PopsOnlyWholeChunks) {
  SampleRing ring(960, 2);
  ring.push(std::vector<float>(1919, 1.0f));
  EXPECT_FALSE(ring.pop_chunk());
  EXPECT_EQ(ring.size(), 1919u);
  ring.push(std::vector<float>(2, 2.0f));
  auto chunk = ring.pop_chunk();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->back(), 2.0f);
  EXPECT_EQ(ring.size(), 1u);
  SampleRing zero(960, 0);  // no channels counts as one
  EXPECT_EQ(zero.chunk_len(), 960u);
}

TEST(LinearResampler, CopiesAtEqualRates) {
  LinearResampler r(48000, 48000, 2);
  const auto in = ramp(100);
  EXPECT_EQ(r.process(in), in);
  EXPECT_EQ(r.position(), 1.0);
}

TEST(LinearResampler, MakesFortyEightFromFortyFourPointOne) {
  LinearResampler r(44100, 48000, 1);
  std::size_t total = 0;
  float first = -1;
  for (int block = 0; block < 100; ++block) {
    auto out = r.process(ramp(441, static_cast<float>(block * 441)));
    if (block == 0) {
      first = out.at(0);
    }
    total += out.size();
  }
  EXPECT_EQ(first, 0.0f);  // the first output sample is the first input sample
  EXPECT_NEAR(static_cast<double>(total) / 100.0, 480.0, 0.5);
}

TEST(LinearResampler, JoinsBlocksWithoutGapOrRepeat) {
  // A ramp resampled block by block is still a ramp with a constant step.
  LinearResampler r(32000, 48000, 2);
  std::vector<float> out;
  for (int block = 0; block < 10; ++block) {
    std::vector<float> in;
    for (int f = 0; f < 64; ++f) {
      const auto v = static_cast<float>(block * 64 + f);
      in.push_back(v);
      in.push_back(-v);
    }
    auto part = r.process(in);
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_GT(out.size(), 8u);
  for (std::size_t i = 2; i < out.size(); i += 2) {
    EXPECT_NEAR(out[i] - out[i - 2], 2.0f / 3.0f, 1e-3) << i;
    EXPECT_EQ(out[i + 1], -out[i]);
  }
}

TEST(LinearResampler, IgnoresBlocksShorterThanAFrame) {
  LinearResampler r(44100, 48000, 2);
  EXPECT_TRUE(r.process(std::vector<float>{1.0f}).empty());
  EXPECT_EQ(r.position(), 1.0);
  LinearResampler zero(0, 0, 0);  // rates and channels of 0 count as 1
  EXPECT_EQ(zero.process(ramp(3)), ramp(3));
}

TEST(RemixChannels, FollowsTheChannelRules) {
  // 6 to 2: left the mean of 0, 2, 4; right of 1, 3, 5.
  EXPECT_EQ(remix_channels(std::vector<float>{1, 2, 3, 4, 5, 6}, 6, 2), (std::vector<float>{3, 4}));
  // 3 to 2: left (c0 + c2) / 2, right c1.
  EXPECT_EQ(remix_channels(std::vector<float>{1, 5, 3}, 3, 2), (std::vector<float>{2, 5}));
  // 2 to 4: the new channels are silent.
  EXPECT_EQ(remix_channels(std::vector<float>{1, 2}, 2, 4), (std::vector<float>{1, 2, 0, 0}));
  // 1 to 2 repeats, 6 to 1 averages, a partial frame is dropped.
  EXPECT_EQ(remix_channels(std::vector<float>{0.5f, -1}, 1, 2),
            (std::vector<float>{0.5f, 0.5f, -1, -1}));
  EXPECT_EQ(remix_channels(std::vector<float>{1, 2, 3, 4, 5, 6, 7}, 6, 1),
            (std::vector<float>{3.5f}));
  // Equal counts or a zero count copy.
  EXPECT_EQ(remix_channels(std::vector<float>{1, 2, 3}, 2, 2), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(remix_channels(std::vector<float>{1, 2, 3}, 0, 2), (std::vector<float>{1, 2, 3}));
}

TEST(SoftClip, BendsOnlyAboveTheKnee) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v{
      0.9f, 1.0f, 10.0f, -10.0f, 0.5f, -0.3f, std::numeric_limits<float>::quiet_NaN(), inf, -inf};
  soft_clip(v);
  EXPECT_EQ(v[0], 0.9f);
  EXPECT_NEAR(v[1], 0.97616f, 1e-5);
  EXPECT_EQ(v[2], 1.0f);
  EXPECT_EQ(v[3], -1.0f);
  EXPECT_EQ(v[4], 0.5f);
  EXPECT_EQ(v[5], -0.3f);
  EXPECT_EQ(v[6], 0.0f);
  EXPECT_EQ(v[7], 0.0f);
  EXPECT_EQ(v[8], 0.0f);
}

TEST(Levels, RmsMixAndCrossfade) {
  EXPECT_EQ(rms_level({}), 0.0f);
  EXPECT_EQ(rms_level(std::vector<float>{1, -1, 1, -1}), 1.0f);
  EXPECT_NEAR(rms_level(std::vector<float>{0.5f, 0.5f}), 0.5f, 1e-7);

  std::vector<float> dst{1, 1, 1};
  mix_into(dst, std::vector<float>{1, 2}, 0.5f);
  EXPECT_EQ(dst, (std::vector<float>{1.5f, 2, 1}));

  const std::vector<float> a(4, 1.0f);
  const std::vector<float> b(6, 0.0f);
  EXPECT_EQ(crossfade(a, b), (std::vector<float>{1.0f, 0.75f, 0.5f, 0.25f}));
  EXPECT_EQ(crossfade(b, a).size(), 4u);
  EXPECT_TRUE(crossfade({}, a).empty());
}

}  // namespace
}  // namespace ostrel::audio
