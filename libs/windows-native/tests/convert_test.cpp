#include "ostrel/windows-native/convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace ostrel::windows_native {
namespace {

Bytes solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 0x5a;
  }
  return px;
}

struct ColourCase {
  const char* name;
  std::uint8_t r, g, b;
  std::uint8_t y, u, v;
};

TEST(Convert, SolidColoursInBothLayouts) {
  const ColourCase cases[] = {
      {"white", 255, 255, 255, 235, 128, 128},
      {"black", 0, 0, 0, 16, 128, 128},
      {"red", 255, 0, 0, 82, 90, 240},
      {"blue", 0, 0, 255, 41, 240, 110},
  };
  for (const auto& c : cases) {
    for (bool nv12 : {false, true}) {
      // 36 x 4: vector and scalar columns alike.
      const std::uint32_t w = 36, h = 4;
      auto out = bgra_to_planar_420(solid(w, h, c.r, c.g, c.b), w, h, nv12);
      ASSERT_TRUE(out) << c.name;
      ASSERT_EQ(out->size(), w * h * 3 / 2);
      for (std::size_t i = 0; i < w * h; ++i) {
        ASSERT_EQ((*out)[i], c.y) << c.name << " luma " << i;
      }
      for (std::size_t i = 0; i < w * h / 4; ++i) {
        const std::uint8_t u = nv12 ? (*out)[w * h + 2 * i] : (*out)[w * h + i];
        const std::uint8_t v = nv12 ? (*out)[w * h + 2 * i + 1] : (*out)[w * h + w * h / 4 + i];
        ASSERT_EQ(u, c.u) << c.name;
        ASSERT_EQ(v, c.v) << c.name;
      }
    }
  }
}

TEST(Convert, TwoByTwoGivesSixBytes) {
  Bytes px = {0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0};
  auto out = bgra_to_planar_420(px, 2, 2, false);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 6u);
  EXPECT_EQ((*out)[0], 82);   // red
  EXPECT_EQ((*out)[1], 41);   // blue
  EXPECT_EQ((*out)[2], 144);  // green
  EXPECT_EQ((*out)[3], 235);  // white
}

// The vector paths against a direct evaluation of the formulas, on random
// bytes and on bytes of only 0 and 255 (the extremes of every sum).
TEST(Convert, RandomPicturesMatchTheFormulas) {
  std::mt19937 rng(7);
  for (std::uint32_t w :
       {2u, 16u, 34u, 64u, 96u, 130u, 200u, 1920u, 1920u + 2, 64u + 32 + 16 + 2}) {
    const std::uint32_t h = 6;
    const bool extremes = w % 4 == 2 && w > 2;
    Bytes px(std::size_t{w} * h * 4);
    for (auto& b : px) {
      b = extremes ? static_cast<std::uint8_t>(rng() % 2 == 0 ? 0 : 255)
                   : static_cast<std::uint8_t>(rng());
    }
    for (bool nv12 : {false, true}) {
      for (std::uint32_t workers = 1; workers <= 4; ++workers) {
        auto out = bgra_to_planar_420_with(px, w, h, nv12, workers);
        ASSERT_TRUE(out);
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            const int expect = ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16;
            ASSERT_EQ((*out)[std::size_t{y} * w + x], expect) << w << " " << x << "," << y;
          }
        }
        for (std::uint32_t by = 0; by < h / 2; ++by) {
          for (std::uint32_t bx = 0; bx < w / 2; ++bx) {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy) {
              for (int dx = 0; dx < 2; ++dx) {
                const std::uint8_t* p = &px[((2 * by + dy) * std::size_t{w} + 2 * bx + dx) * 4];
                b += p[0];
                g += p[1];
                r += p[2];
              }
            }
            r >>= 2;
            g >>= 2;
            b >>= 2;
            auto fl = [](int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); };
            const int u = fl(-38 * r - 74 * g + 112 * b + 128) + 128;
            const int v = fl(112 * r - 94 * g - 18 * b + 128) + 128;
            const std::size_t q = std::size_t{w} * h / 4;
            const std::size_t i = std::size_t{by} * (w / 2) + bx;
            const int got_u = nv12 ? (*out)[w * h + 2 * i] : (*out)[w * h + i];
            const int got_v = nv12 ? (*out)[w * h + 2 * i + 1] : (*out)[w * h + q + i];
            ASSERT_EQ(got_u, u) << w << " block " << bx << "," << by;
            ASSERT_EQ(got_v, v) << w << " block " << bx << "," << by;
          }
        }
      }
    }
  }
}

TEST(Convert, Bounds) {
  struct Case {
    std::uint32_t w, h;
    bool ok;
  } cases[] = {{1920, 1080, true},  {1922, 1080, false}, {1920, 1082, false},
               {1921, 1080, false}, {0, 2, false},       {2, 1, false}};
  for (const auto& c : cases) {
    Bytes px(std::size_t{c.w} * c.h * 4, 0);
    EXPECT_EQ(bgra_to_planar_420(px, c.w, c.h, true).has_value(), c.ok) << c.w << "x" << c.h;
  }
  Bytes short_input(2 * 2 * 4 - 1);
  auto e = bgra_to_planar_420(short_input, 2, 2, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, NativeError::Kind::Format);
}

// The per-frame form writes every byte of the caller's buffer, so the buffer
// is never cleared: a poisoned buffer comes out equal to a fresh conversion,
// in both layouts and for every worker count, frame after frame.
TEST(Convert, IntoTheCallersBufferWritesEveryByte) {
  std::mt19937 rng(11);
  for (auto [w, h] : {std::pair{2u, 2u}, {34u, 6u}, {1280u, 720u}}) {
    Bytes px(std::size_t{w} * h * 4);
    for (auto& b : px) {
      b = static_cast<std::uint8_t>(rng());
    }
    for (bool nv12 : {false, true}) {
      auto reference = bgra_to_planar_420_with(px, w, h, nv12, 1);
      ASSERT_TRUE(reference);
      for (std::uint32_t workers = 1; workers <= 4; ++workers) {
        Bytes out(std::size_t{w} * h * 3 / 2, 0xA5);
        ASSERT_TRUE(bgra_to_planar_420_into(px, w, h, nv12, out, workers));
        EXPECT_EQ(out, *reference) << w << "x" << h << " workers " << workers;
        std::fill(out.begin(), out.end(), 0x5A);
        ASSERT_TRUE(bgra_to_planar_420_into(px, w, h, nv12, out, workers));
        EXPECT_EQ(out, *reference) << w << "x" << h << " again";
      }
      Bytes kept(7, 0);  // the per-frame form sizes its buffer itself
      if (w <= kMaxConvertWidth) {
        ASSERT_TRUE(bgra_to_planar_420_frame(px, w, h, nv12, kept));
        EXPECT_EQ(kept, *reference);
      }
    }
    Bytes wrong(std::size_t{w} * h * 3 / 2 + 1);
    EXPECT_FALSE(bgra_to_planar_420_into(px, w, h, false, wrong, 4));
  }
  Bytes nv12 = {0, 1, 2, 3, 4, 5, 6, 7, 100, 200, 101, 201};
  Bytes i420(3, 9);
  ASSERT_TRUE(nv12_to_i420_into(nv12, 4, 2, i420));
  EXPECT_EQ(i420, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 200, 201}));
}

// A part of a frame converted from its own rows (a wider stride than the
// part needs) into an older planar frame gives exactly the frame converted
// whole from the new picture, whatever the number of threads; a part that
// is odd or reaches outside the frame writes nothing.
TEST(Convert, AnAreaUpdatesOnlyItsPartOfTheFrame) {
  std::mt19937 rng(23);
  struct Area {
    std::uint32_t fw, fh, x, y, w, h;
  };
  for (const Area a : {Area{64, 8, 0, 0, 2, 2}, Area{64, 8, 16, 2, 34, 4}, Area{64, 8, 62, 6, 2, 2},
                       Area{1920, 1080, 96, 80, 1216, 962}, Area{1920, 1080, 0, 0, 1920, 1078},
                       Area{1280, 720, 1264, 0, 16, 720}}) {
    Bytes before(std::size_t{a.fw} * a.fh * 4), after;
    for (auto& b : before) {
      b = static_cast<std::uint8_t>(rng());
    }
    after = before;
    // The part's pixels change, given as rows 8 pixels wider than the part.
    const std::size_t stride = (std::size_t{a.w} + 8) * 4;
    Bytes part(stride * a.h, 0xEE);
    for (std::uint32_t r = 0; r < a.h; ++r) {
      for (std::uint32_t c = 0; c < a.w * 4; ++c) {
        const auto b = static_cast<std::uint8_t>(rng());
        part[r * stride + c] = b;
        after[(std::size_t{a.y + r} * a.fw + a.x) * 4 + c] = b;
      }
    }
    for (bool nv12 : {false, true}) {
      auto old_frame = bgra_to_planar_420_with(before, a.fw, a.fh, nv12, 1);
      auto reference = bgra_to_planar_420_with(after, a.fw, a.fh, nv12, 1);
      ASSERT_TRUE(old_frame && reference);
      for (std::uint32_t workers : {1u, 4u}) {
        Bytes out = *old_frame;
        ASSERT_TRUE(bgra_area_to_planar_420_into(part, stride, a.x, a.y, a.w, a.h, a.fw, a.fh, nv12,
                                                 out, workers));
        EXPECT_EQ(out, *reference)
            << a.fw << "x" << a.fh << " at " << a.x << "," << a.y << " " << a.w << "x" << a.h
            << " nv12 " << nv12 << " workers " << workers;
      }
    }
  }
  Bytes frame(64 * 8 * 3 / 2, 7);
  const Bytes kept = frame;
  Bytes px(64 * 8 * 4, 1);
  for (const Area a : {Area{64, 8, 1, 0, 2, 2}, Area{64, 8, 0, 1, 2, 2}, Area{64, 8, 0, 0, 3, 2},
                       Area{64, 8, 0, 0, 2, 0}, Area{64, 8, 62, 0, 4, 2}, Area{64, 8, 0, 6, 2, 4},
                       Area{64, 10, 0, 0, 2, 2}}) {
    EXPECT_FALSE(
        bgra_area_to_planar_420_into(px, 64 * 4, a.x, a.y, a.w, a.h, a.fw, a.fh, false, frame, 4));
    EXPECT_EQ(frame, kept);
  }
  // Rows too short for the stride given.
  EXPECT_FALSE(bgra_area_to_planar_420_into(ByteView(px).first(64 * 4 + 7), 64 * 4, 0, 0, 2, 2, 64,
                                            8, false, frame, 1));
  EXPECT_FALSE(bgra_area_to_planar_420_into(px, 4, 0, 0, 2, 2, 64, 8, false, frame, 1));
}

// Frames large enough for helpers, cut into chunks and slices that do not
// divide evenly, converted by several threads at once (they share the
// conversion's helpers): every result equals the one-thread conversion.
TEST(Convert, ConcurrentFramesShareTheHelpers) {
  struct Size {
    std::uint32_t w, h;
  };
  const Size sizes[] = {{1280, 726}, {1920, 1080}, {2560, 1442}};
  std::vector<Bytes> pictures;
  std::vector<Bytes> references[2];
  std::mt19937 rng(5);
  for (const auto& s : sizes) {
    Bytes px(std::size_t{s.w} * s.h * 4);
    for (auto& b : px) {
      b = static_cast<std::uint8_t>(rng());
    }
    for (int nv12 = 0; nv12 < 2; ++nv12) {
      auto r = bgra_to_planar_420_with(px, s.w, s.h, nv12 != 0, 1);
      ASSERT_TRUE(r);
      references[nv12].push_back(std::move(*r));
    }
    pictures.push_back(std::move(px));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      Bytes out;
      for (int round = 0; round < 4; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % std::size(sizes);
        const int nv12 = (t + round) % 2;
        out.assign(references[nv12][i].size(), 0xA5);
        const auto workers = static_cast<std::uint32_t>(2 + (t + round) % 3);
        if (!bgra_to_planar_420_into(pictures[i], sizes[i].w, sizes[i].h, nv12 != 0, out,
                                     workers) ||
            out != references[nv12][i]) {
          ++wrong;
        }
      }
    });
  }
  for (auto& c : callers) {
    c.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

// A thread is started only for a share of the frame larger than what its
// start costs: small frames convert on the calling thread alone.
TEST(Convert, SmallFramesStartNoThread) {
  struct Case {
    std::uint32_t w, h, workers, threads;
  } cases[] = {
      {2, 2, 4, 1},       {256, 256, 4, 1},   {640, 360, 4, 1},
      {960, 540, 4, 1},   {1280, 720, 4, 2},  {1920, 1080, 4, 4},
      {1920, 1080, 2, 2}, {1920, 1080, 1, 1}, {2560, 1440, 4, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conversion_threads(c.w, c.h, plan_chunks(c.h, c.workers).chunks), c.threads)
        << c.w << "x" << c.h << " with " << c.workers;
  }
  EXPECT_EQ(conversion_threads(1920, 1080, 0), 1u);
}

TEST(Convert, ChunkingByProcessorCount) {
  EXPECT_EQ(plan_chunks(1080, 8).workers, 4u);
  EXPECT_EQ(plan_chunks(1080, 8).chunks, 4u);
  EXPECT_EQ(plan_chunks(1080, 8).pairs_per_chunk, 135u);
  EXPECT_EQ(plan_chunks(1080, 1).chunks, 1u);
  EXPECT_EQ(plan_chunks(2, 4).chunks, 1u);
  EXPECT_EQ(plan_chunks(6, 4).chunks, 3u);  // one row pair each
  EXPECT_EQ(plan_chunks(1080, 0).workers, 1u);
  EXPECT_GE(conversion_workers(), 1u);
  EXPECT_LE(conversion_workers(), 4u);
  // The processors available, at most four (the count is kept after the
  // first call, the rule is the same).
  const unsigned online = std::thread::hardware_concurrency();
  EXPECT_EQ(conversion_workers(), online == 0 ? 1u : std::min(online, 4u));
  EXPECT_EQ(conversion_workers(), conversion_workers());
}

TEST(Convert, Nv12ToI420) {
  Bytes nv12 = {0, 1, 2, 3, 4, 5, 6, 7, 100, 200, 101, 201};
  auto out = nv12_to_i420(nv12, 4, 2);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 200, 201}));
  EXPECT_FALSE(nv12_to_i420(nv12, 4, 3));
  EXPECT_FALSE(nv12_to_i420(Bytes(11), 4, 2));
}

// Widths past the vector kernels' blocks, with and without a remainder, and
// a 1080p frame: every chroma byte lands in its own plane and place.
TEST(Convert, Nv12ToI420Sizes) {
  for (const auto& [w, h] : {std::pair{2u, 2u}, {34u, 6u}, {130u, 4u}, {1920u, 1080u}}) {
    Bytes nv12(std::size_t{w} * h * 3 / 2);
    for (std::size_t i = 0; i < nv12.size(); ++i) {
      nv12[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    Bytes out;
    ASSERT_TRUE(nv12_to_i420_into(nv12, w, h, out));
    ASSERT_EQ(out.size(), nv12.size());
    const std::size_t luma = std::size_t{w} * h, quarter = luma / 4;
    EXPECT_TRUE(
        std::equal(nv12.begin(), nv12.begin() + static_cast<std::ptrdiff_t>(luma), out.begin()));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < quarter; ++i) {
      wrong += out[luma + i] != nv12[luma + 2 * i];
      wrong += out[luma + quarter + i] != nv12[luma + 2 * i + 1];
    }
    EXPECT_EQ(wrong, 0u) << w << " x " << h;
  }
}

}  // namespace
}  // namespace ostrel::windows_native
