// The viewer's RGBA conversion shared with helper threads: the same bytes
// as one libyuv call over the whole picture for every size, stride and
// number of helpers, rows beyond the picture's width left alone, and a
// picture converted whole by the decoder thread while every helper is held
// back.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "viewer/rgba_convert.hpp"

namespace ostrel::agent {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Random planes with `pad` bytes of slack at the end of every row.
struct Planes {
  int width, height, y_stride, uv_stride;
  Bytes y, u, v;
  Planes(int w, int h, int pad, std::uint32_t seed)
      : width(w), height(h), y_stride(w + pad), uv_stride((w + 1) / 2 + pad) {
    std::mt19937 random(seed);
    const auto fill = [&](Bytes& b, std::size_t n) {
      b.resize(n);
      for (auto& x : b) {
        x = static_cast<std::uint8_t>(random());
      }
    };
    fill(y, static_cast<std::size_t>(y_stride) * h);
    fill(u, static_cast<std::size_t>(uv_stride) * ((h + 1) / 2));
    fill(v, static_cast<std::size_t>(uv_stride) * ((h + 1) / 2));
  }
  I420View view() const {
    return {.y = y.data(),
            .u = u.data(),
            .v = v.data(),
            .y_stride = y_stride,
            .uv_stride = uv_stride,
            .width = width,
            .height = height};
  }
  // One libyuv call over the whole picture.
  Bytes reference(int rgba_stride) const {
    Bytes out(static_cast<std::size_t>(rgba_stride) * height, 0xA5);
    EXPECT_EQ(libyuv::I420ToARGB(y.data(), y_stride, u.data(), uv_stride, v.data(), uv_stride,
                                 out.data(), rgba_stride, width, height),
              0);
    return out;
  }
};

TEST(ViewerRgbaConvert, TheBytesOfOneLibyuvCallForEverySizeStrideAndHelperCount) {
  struct Case {
    int width, height, pad, rgba_pad;
  };
  const Case cases[] = {
      {1, 1, 0, 0},       {2, 2, 0, 0},       {3, 5, 1, 4},      {17, 33, 3, 8},
      {33, 64, 0, 0},     {33, 65, 5, 12},    {321, 241, 7, 16}, {1280, 720, 0, 0},
      {1920, 1080, 0, 0}, {1366, 767, 10, 4}, {4096, 97, 0, 0},
  };
  for (const unsigned helpers : {0u, 1u, 3u}) {
    RgbaConverter converter(helpers);
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
      const Planes p(c.width, c.height, c.pad, seed++);
      const int stride = c.width * 4 + c.rgba_pad;
      const Bytes want = p.reference(stride);
      // Twice into the same buffer, as the pool's buffers are used again.
      Bytes got(want.size(), 0xA5);
      for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(converter.convert(p.view(), got.data(), stride));
        ASSERT_EQ(got, want) << c.width << "x" << c.height << " with " << helpers
                             << " helpers, round " << round;
      }
    }
    EXPECT_LE(converter.started(), helpers);
  }
}

TEST(ViewerRgbaConvert, ColoursComeOutBlueFirst) {
  // Limited-range BT.601 colours and the B, G, R, A bytes they give (each
  // within 3 of the exact value).
  struct Case {
    const char* name;
    std::uint8_t y, u, v;
    int b, g, r;
  };
  const Case cases[] = {
      {"red", 81, 90, 240, 0, 0, 255},   {"green", 145, 54, 34, 0, 255, 0},
      {"blue", 41, 240, 110, 255, 0, 0}, {"white", 235, 128, 128, 255, 255, 255},
      {"black", 16, 128, 128, 0, 0, 0},  {"grey", 126, 128, 128, 128, 128, 128},
  };
  constexpr int kW = 64;
  constexpr int kH = 64;
  RgbaConverter converter(1);
  for (const Case& c : cases) {
    const Bytes y(kW * kH, c.y), u(kW * kH / 4, c.u), v(kW * kH / 4, c.v);
    const I420View view{.y = y.data(),
                        .u = u.data(),
                        .v = v.data(),
                        .y_stride = kW,
                        .uv_stride = kW / 2,
                        .width = kW,
                        .height = kH};
    Bytes got(kW * kH * 4, 0xA5);
    ASSERT_TRUE(converter.convert(view, got.data(), kW * 4));
    for (const std::size_t at : {std::size_t{0}, got.size() / 2, got.size() - 4}) {
      EXPECT_NEAR(got[at], c.b, 3) << c.name << " blue";
      EXPECT_NEAR(got[at + 1], c.g, 3) << c.name << " green";
      EXPECT_NEAR(got[at + 2], c.r, 3) << c.name << " red";
      EXPECT_EQ(got[at + 3], 255) << c.name << " alpha";
    }
  }
}

TEST(ViewerRgbaConvert, PicturesInARowWithHelpersAreEachWhole) {
  RgbaConverter converter(3);
  const Planes a(640, 480, 0, 11), b(640, 480, 0, 12);
  const Bytes want_a = a.reference(640 * 4), want_b = b.reference(640 * 4);
  Bytes got(want_a.size());
  for (int i = 0; i < 200; ++i) {
    const Planes& p = i % 2 == 0 ? a : b;
    ASSERT_TRUE(converter.convert(p.view(), got.data(), 640 * 4));
    ASSERT_EQ(got, i % 2 == 0 ? want_a : want_b) << i;
  }
}

TEST(ViewerRgbaConvert, HelpersThatNeverComeLeaveThePictureToTheCallingThread) {
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::atomic<int> waiting{0};
  {
    RgbaConverter converter(3, [&] {
      ++waiting;
      waiting.notify_all();
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return open; });
    });
    const Planes p(1920, 1080, 0, 5);
    const Bytes want = p.reference(1920 * 4);
    Bytes got(want.size());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(converter.convert(p.view(), got.data(), 1920 * 4));
      EXPECT_EQ(got, want) << i;
      std::fill(got.begin(), got.end(), 0);
      if (i == 0) {
        // The first picture woke the helpers; a busy machine may start them
        // only after it is done (they then find it converted). The next
        // pictures come while one is held for certain.
        for (int w = waiting.load(); w < 1; w = waiting.load()) {
          waiting.wait(w);
        }
      }
    }
    EXPECT_EQ(converter.started(), 3u);
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    released.notify_all();
  }
  EXPECT_GE(waiting.load(), 1) << "the helpers were woken and held back";
}

TEST(ViewerRgbaConvert, AnEmptyPictureIsRefused) {
  RgbaConverter converter(1);
  Bytes out(16);
  EXPECT_FALSE(converter.convert(I420View{}, out.data(), 4));
}

}  // namespace
}  // namespace ostrel::agent
