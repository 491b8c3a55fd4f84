#include "ostrel/windows-native/convert.hpp"

#include <emmintrin.h>
#include <immintrin.h>
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrel::windows_native {

namespace {

NativeError format_error() {
  return NativeError::unit(NativeError::Kind::Format);
}

inline std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// Arithmetic shift that rounds down for negative values as well.
inline int floor_shift8(int v) {
  return v >= 0 ? v >> 8 : -((-v + 255) >> 8);
}

inline void chroma(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint8_t& u,
                   std::uint8_t& v) {
  const int ri = static_cast<int>(r), gi = static_cast<int>(g), bi = static_cast<int>(b);
  u = static_cast<std::uint8_t>(floor_shift8(-38 * ri - 74 * gi + 112 * bi + 128) + 128);
  v = static_cast<std::uint8_t>(floor_shift8(112 * ri - 94 * gi - 18 * bi + 128) + 128);
}

// One 2 x 2 block at column x (even) of the row pair.
inline void scalar_block(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint32_t x, std::uint8_t& u, std::uint8_t& v) {
  const std::uint8_t* p[4] = {r0 + 4 * x, r0 + 4 * x + 4, r1 + 4 * x, r1 + 4 * x + 4};
  std::uint32_t rs = 0, gs = 0, bs = 0;
  for (int i = 0; i < 4; ++i) {
    bs += p[i][0];
    gs += p[i][1];
    rs += p[i][2];
  }
  y0[x] = luma(p[0][2], p[0][1], p[0][0]);
  y0[x + 1] = luma(p[1][2], p[1][1], p[1][0]);
  y1[x] = luma(p[2][2], p[2][1], p[2][0]);
  y1[x + 1] = luma(p[3][2], p[3][1], p[3][0]);
  chroma(rs >> 2, gs >> 2, bs >> 2, u, v);
}

// Sixteen pixels of one row: their luma, and (through the out-parameters) the
// B, G and R values as 32-bit lanes for the chroma sums.
struct Channels {
  __m128i b[4], g[4], r[4];
};

inline void load_channels(const std::uint8_t* src, Channels& c) {
  const __m128i mask = _mm_set1_epi32(0xff);
  for (int k = 0; k < 4; ++k) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * k));
    c.b[k] = _mm_and_si128(px, mask);
    c.g[k] = _mm_and_si128(_mm_srli_epi32(px, 8), mask);
    c.r[k] = _mm_and_si128(_mm_srli_epi32(px, 16), mask);
  }
}

inline __m128i luma8(const __m128i b16, const __m128i g16, const __m128i r16) {
  __m128i s = _mm_mullo_epi16(r16, _mm_set1_epi16(66));
  s = _mm_add_epi16(s, _mm_mullo_epi16(g16, _mm_set1_epi16(129)));
  s = _mm_add_epi16(s, _mm_mullo_epi16(b16, _mm_set1_epi16(25)));
  s = _mm_add_epi16(s, _mm_set1_epi16(128));
  s = _mm_srli_epi16(s, 8);
  return _mm_add_epi16(s, _mm_set1_epi16(16));
}

inline void store_luma(const Channels& c, std::uint8_t* dst) {
  const __m128i lo = luma8(_mm_packs_epi32(c.b[0], c.b[1]), _mm_packs_epi32(c.g[0], c.g[1]),
                           _mm_packs_epi32(c.r[0], c.r[1]));
  const __m128i hi = luma8(_mm_packs_epi32(c.b[2], c.b[3]), _mm_packs_epi32(c.g[2], c.g[3]),
                           _mm_packs_epi32(c.r[2], c.r[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
}

// Eight block averages (16-bit lanes) of one channel from two rows.
inline __m128i block_average(const __m128i* a, const __m128i* b) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i s01 = _mm_packs_epi32(_mm_add_epi32(a[0], b[0]), _mm_add_epi32(a[1], b[1]));
  const __m128i s23 = _mm_packs_epi32(_mm_add_epi32(a[2], b[2]), _mm_add_epi32(a[3], b[3]));
  const __m128i p01 = _mm_madd_epi16(s01, ones);
  const __m128i p23 = _mm_madd_epi16(s23, ones);
  return _mm_srli_epi16(_mm_packs_epi32(p01, p23), 2);
}

inline __m128i chroma8(__m128i r, __m128i g, __m128i b, short cr, short cg, short cb) {
  __m128i s = _mm_mullo_epi16(r, _mm_set1_epi16(cr));
  s = _mm_add_epi16(s, _mm_mullo_epi16(g, _mm_set1_epi16(cg)));
  s = _mm_add_epi16(s, _mm_mullo_epi16(b, _mm_set1_epi16(cb)));
  s = _mm_add_epi16(s, _mm_set1_epi16(128));
  s = _mm_srai_epi16(s, 8);
  return _mm_add_epi16(s, _mm_set1_epi16(128));
}

#define OSTREL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Luma of 32 pixels of one row. Byte multiply-adds give 25 B + 64 G and 66 R
// for each pixel, a second one 65 G (129 does not fit a signed byte weight);
// their sum, with the rounding and the offset of 16 folded into one constant
// (128 + 16 x 256), stays below 65536, so the 16-bit lanes may wrap without
// changing the result of the logical shift.
OSTREL_AVX2 void luma_row_avx2(const __m256i* px, std::uint8_t* dst, __m256i w1, __m256i w2) {
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(128 + 16 * 256));
  __m256i y16[2];
  for (int h = 0; h < 2; ++h) {
    const __m256i p0 = px[2 * h], p1 = px[2 * h + 1];
    const __m256i s0 = _mm256_add_epi16(_mm256_maddubs_epi16(p0, w1), _mm256_maddubs_epi16(p0, w2));
    const __m256i s1 = _mm256_add_epi16(_mm256_maddubs_epi16(p1, w1), _mm256_maddubs_epi16(p1, w2));
    y16[h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(s0, s1), bias), 8);
  }
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i y8 = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(y16[0], y16[1]), order);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), y8);
}

// The B, G, R, A sums of the four 2 x 2 blocks under eight pixels of two rows
// (16-bit lanes), shifted down to the block averages.
OSTREL_AVX2 __m256i block_averages_avx2(__m256i top, __m256i bottom) {
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                         1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i s0 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairs), ones);
  const __m256i s1 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairs), ones);
  return _mm256_srli_epi16(_mm256_add_epi16(s0, s1), 2);
}

// U or V of sixteen blocks from their averages as bytes (B, G, R, A per
// block): byte multiply-adds with the signed weights and one pair sum. The
// sums lie within +-28688, so adding the rounding and the offset of 128 x 256
// leaves them in 0..65535 and the logical shift gives the rounded-down value.
OSTREL_AVX2 __m256i chroma16_avx2(__m256i avg01, __m256i avg23, __m256i weights) {
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(128 + 128 * 256));
  const __m256i s =
      _mm256_hadd_epi16(_mm256_maddubs_epi16(avg01, weights), _mm256_maddubs_epi16(avg23, weights));
  return _mm256_srli_epi16(_mm256_add_epi16(s, bias), 8);
}

// The AVX2 form, 32 pixels of a row pair per step: luma from the pixels, the
// block averages computed once and packed to bytes for both chroma planes,
// and lane fix-ups only before the stores.
__attribute__((target("avx2"))) std::uint32_t row_pair_avx2(const std::uint8_t* r0,
                                                            const std::uint8_t* r1,
                                                            std::uint8_t* y0, std::uint8_t* y1,
                                                            std::uint8_t* u, std::uint8_t* v,
                                                            std::uint32_t w, bool i420) {
  // Weights per pixel byte (B, G, R, A): first pass 25, 64, 66, 0; second 0, 65, 0, 0.
  const __m256i w1 = _mm256_set1_epi32(static_cast<int>(0x00424019u));
  const __m256i w2 = _mm256_set1_epi32(static_cast<int>(0x00004100u));
  // Chroma weights per block byte (B, G, R, A): U 112, -74, -38, 0; V -18, -94, 112, 0.
  const __m256i cu = _mm256_set1_epi32(static_cast<int>(0x00DAB670u));
  const __m256i cv = _mm256_set1_epi32(static_cast<int>(0x0070A2EEu));
  const __m256i words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                         8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const std::uint32_t end = w & ~31u;
  for (std::uint32_t x = 0; x < end; x += 32) {
    __m256i a[4], b[4];
    for (int k = 0; k < 4; ++k) {
      a[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 4 * x + 32 * k));
      b[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 4 * x + 32 * k));
    }
    luma_row_avx2(a, y0 + x, w1, w2);
    luma_row_avx2(b, y1 + x, w1, w2);
    // Block order per lane: avg01 holds blocks 0-1, 4-5 (lane 0) and 2-3,
    // 6-7 (lane 1); avg23 the same eight blocks further on.
    const __m256i avg01 =
        _mm256_packus_epi16(block_averages_avx2(a[0], b[0]), block_averages_avx2(a[1], b[1]));
    const __m256i avg23 =
        _mm256_packus_epi16(block_averages_avx2(a[2], b[2]), block_averages_avx2(a[3], b[3]));
    const __m256i us16 = chroma16_avx2(avg01, avg23, cu);
    const __m256i vs16 = chroma16_avx2(avg01, avg23, cv);
    // Lane 0 holds blocks 0-1, 4-5, 8-9, 12-13 of U then V; lane 1 the others.
    const __m256i packed = _mm256_packus_epi16(us16, vs16);
    const __m256i split = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(packed, 0xD8), words);
    const __m128i us = _mm256_castsi256_si128(split);
    const __m128i vs = _mm256_extracti128_si256(split, 1);
    if (i420) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), us);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), vs);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), _mm_unpacklo_epi8(us, vs));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x + 16), _mm_unpackhi_epi8(us, vs));
    }
  }
  return end;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

ChunkPlan plan_chunks(std::uint32_t height, std::uint32_t workers) {
  ChunkPlan p;
  p.workers = std::clamp<std::uint32_t>(workers, 1, 4);
  const std::uint32_t pairs = height / 2;
  p.pairs_per_chunk = std::max<std::uint32_t>(1, (pairs + p.workers - 1) / p.workers);
  p.chunks = pairs == 0 ? 0 : (pairs + p.pairs_per_chunk - 1) / p.pairs_per_chunk;
  return p;
}

std::uint32_t conversion_workers() {
  // Read once for the process: the count comes from reading a file under
  // /sys (three system calls), which every captured frame would repeat.
  static const std::uint32_t workers = [] {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1u : std::min<unsigned>(n, 4);
  }();
  return workers;
}

void bgra_to_420_rows(const ConvertChunk& c, std::uint32_t w) {
  const bool i420 = !c.v.empty();
  const std::uint32_t vec_end = w & ~15u;
  const std::size_t bs = c.bgra_stride != 0 ? c.bgra_stride : std::size_t{w} * 4;
  const std::size_t ys = c.y_stride != 0 ? c.y_stride : w;
  const std::size_t cs = c.chroma_stride != 0 ? c.chroma_stride : i420 ? w / 2 : w;
  for (std::uint32_t pair = 0; pair < c.rows / 2; ++pair) {
    const std::uint8_t* r0 = c.bgra.data() + std::size_t{2} * pair * bs;
    const std::uint8_t* r1 = r0 + bs;
    std::uint8_t* y0 = c.y.data() + std::size_t{2} * pair * ys;
    std::uint8_t* y1 = y0 + ys;
    std::uint8_t* u = c.u.data() + std::size_t{pair} * cs;
    std::uint8_t* v = i420 ? c.v.data() + std::size_t{pair} * cs : nullptr;
    std::uint32_t x = kHaveAvx2 ? row_pair_avx2(r0, r1, y0, y1, u, v, w, i420) : 0;
    for (; x < vec_end; x += 16) {
      Channels a, b;
      load_channels(r0 + 4 * x, a);
      load_channels(r1 + 4 * x, b);
      store_luma(a, y0 + x);
      store_luma(b, y1 + x);
      const __m128i ra = block_average(a.r, b.r);
      const __m128i ga = block_average(a.g, b.g);
      const __m128i ba = block_average(a.b, b.b);
      const __m128i u16 = chroma8(ra, ga, ba, -38, -74, 112);
      const __m128i v16 = chroma8(ra, ga, ba, 112, -94, -18);
      const __m128i u8 = _mm_packus_epi16(u16, u16);
      const __m128i v8 = _mm_packus_epi16(v16, v16);
      if (i420) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), u8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), v8);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), _mm_unpacklo_epi8(u8, v8));
      }
    }
    for (; x < w; x += 2) {
      std::uint8_t cu = 0, cv = 0;
      scalar_block(r0, r1, y0, y1, x, cu, cv);
      if (i420) {
        u[x / 2] = cu;
        v[x / 2] = cv;
      } else {
        u[x] = cu;
        u[x + 1] = cv;
      }
    }
  }
}

std::uint32_t conversion_threads(std::uint32_t width, std::uint32_t height, std::uint32_t chunks) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t worth = std::max<std::uint64_t>(1, pixels / kMinPixelsPerThread);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint32_t>(chunks, 1), worth));
}

namespace {

// The row pairs one claim of the frame covers: a few microseconds of work
// (some 60,000 pixels of a 1920-wide frame), so that claims cost nothing
// beside it and the last ones end close together.
constexpr std::uint32_t kSlicePairs = 16;

// One frame's work: the slices of its chunks, claimed one at a time by the
// frame's own thread and by the helpers that come in time. What no helper
// has claimed when the frame's own thread is free, that thread converts
// itself; it waits only for slices that a running helper is converting.
struct Job {
  std::vector<ConvertChunk> slices;
  std::uint32_t width = 0;
  std::uint32_t helpers = 0;  // how many pool threads may join in
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint32_t> joined{0};
  std::atomic<std::size_t> done{0};

  // Claims and converts slices until none is left.
  void work() {
    for (std::size_t i = next.fetch_add(1); i < slices.size(); i = next.fetch_add(1)) {
      bgra_to_420_rows(slices[i], width);
      done.fetch_add(1, std::memory_order_release);
    }
  }

  // The frame's own thread, once nothing is left to claim: the helpers'
  // last slices take microseconds, so it waits on the processor; giving it
  // up would cost a wake-up, which comes late on a busy machine.
  void wait() const {
    while (done.load(std::memory_order_acquire) < slices.size()) {
      _mm_pause();
    }
  }
};

// The helper threads of the conversion, started when a frame first needs
// them and kept for the process (at most three: with the frame's own thread
// four convert a frame). They sleep on the frame counter between frames. The
// frame's thread takes no lock that a helper may hold: a helper stopped by
// the scheduler while holding it would stop the frame with it.
class Pool {
 public:
  static Pool& get() {
    // Never destroyed: a helper may still sleep on it while the process ends.
    static Pool* pool = new Pool();
    return *pool;
  }

  // Starts helpers until there are `count` (at most kMaxHelpers); false
  // when one could not be started.
  bool ensure(std::uint32_t count) {
    const std::uint32_t wanted = std::min(count, kMaxHelpers);
    if (threads_.load(std::memory_order_acquire) >= wanted) {
      return true;
    }
    std::lock_guard<std::mutex> lock(start_);  // the frames' threads only
    while (threads_.load(std::memory_order_relaxed) < wanted) {
      try {
        std::thread(&Pool::run, this).detach();
      } catch (const std::system_error&) {
        return false;
      }
      threads_.fetch_add(1, std::memory_order_release);
    }
    return true;
  }

  void post(const std::shared_ptr<Job>& job) {
    job_.store(job, std::memory_order_release);
    frames_.fetch_add(1, std::memory_order_release);
    if (job->helpers == 1) {
      frames_.notify_one();
    } else {
      frames_.notify_all();
    }
  }

 private:
  static constexpr std::uint32_t kMaxHelpers = 3;

  [[noreturn]] void run() {
    std::uint32_t seen = frames_.load(std::memory_order_acquire);
    for (;;) {
      frames_.wait(seen, std::memory_order_acquire);
      seen = frames_.load(std::memory_order_acquire);
      const std::shared_ptr<Job> job = job_.load(std::memory_order_acquire);
      if (!job || job->joined.fetch_add(1) >= job->helpers) {
        continue;
      }
      job->work();
    }
  }

  std::mutex start_;
  std::atomic<std::uint32_t> threads_{0};
  std::atomic<std::uint32_t> frames_{0};   // counts the frames posted
  std::atomic<std::shared_ptr<Job>> job_;  // the latest frame
};

// Runs the chunks on `threads` threads in all: the calling thread and up to
// threads - 1 helpers of the pool. The chunks are cut into slices of whole
// row pairs (so no chroma block is split), each claimed by one thread, so
// every thread writes only its own slices of the output. A helper that is
// late (a busy machine) finds the slices done by the frame's own thread
// instead of holding up the frame. A helper that cannot be started fails
// the frame.
bool run_chunks(std::span<const ConvertChunk> chunks, std::uint32_t width, std::uint32_t threads) {
  const std::uint32_t helpers =
      static_cast<std::uint32_t>(std::min<std::size_t>(threads, chunks.size())) - (threads > 0);
  if (helpers == 0 || chunks.size() < 2) {
    for (const auto& c : chunks) {
      bgra_to_420_rows(c, width);
    }
    return true;
  }
  auto job = std::make_shared<Job>();
  job->width = width;
  job->helpers = helpers;
  for (const auto& c : chunks) {
    for (std::uint32_t row = 0; row < c.rows; row += 2 * kSlicePairs) {
      const std::uint32_t rows = std::min(c.rows - row, 2 * kSlicePairs);
      const bool i420 = !c.v.empty();
      // Bytes per row (of chroma, per row pair).
      const std::size_t bs = c.bgra_stride != 0 ? c.bgra_stride : std::size_t{width} * 4;
      const std::size_t ys = c.y_stride != 0 ? c.y_stride : width;
      const std::size_t cs = c.chroma_stride != 0 ? c.chroma_stride : i420 ? width / 2 : width;
      // The last row of a strided chunk may end before its stride does.
      const auto part = [](auto span, std::size_t at, std::size_t n) {
        return span.subspan(at, std::min(n, span.size() - at));
      };
      ConvertChunk s;
      s.rows = rows;
      s.bgra_stride = c.bgra_stride;
      s.y_stride = c.y_stride;
      s.chroma_stride = c.chroma_stride;
      s.bgra = part(c.bgra, row * bs, rows * bs);
      s.y = part(c.y, row * ys, rows * ys);
      s.u = part(c.u, row / 2 * cs, rows / 2 * cs);
      if (i420) {
        s.v = part(c.v, row / 2 * cs, rows / 2 * cs);
      }
      job->slices.push_back(s);
    }
  }
  Pool& pool = Pool::get();
  const bool started = pool.ensure(helpers);
  pool.post(job);
  job->work();
  job->wait();
  return started;
}

std::vector<ConvertChunk> lay_out(ByteView bgra, std::uint32_t w, std::uint32_t h, bool nv12,
                                  std::span<std::uint8_t> out, const ChunkPlan& plan) {
  const std::size_t luma_size = std::size_t{w} * h;
  std::vector<ConvertChunk> chunks;
  chunks.reserve(plan.chunks);
  for (std::uint32_t i = 0; i < plan.chunks; ++i) {
    const std::uint32_t first_pair = i * plan.pairs_per_chunk;
    const std::uint32_t pairs = std::min(plan.pairs_per_chunk, h / 2 - first_pair);
    const std::uint32_t row = first_pair * 2, rows = pairs * 2;
    ConvertChunk c;
    c.rows = rows;
    c.bgra = bgra.subspan(std::size_t{row} * w * 4, std::size_t{rows} * w * 4);
    c.y = out.subspan(std::size_t{row} * w, std::size_t{rows} * w);
    if (nv12) {
      c.u = out.subspan(luma_size + std::size_t{first_pair} * w, std::size_t{pairs} * w);
    } else {
      const std::size_t quarter = luma_size / 4;
      c.u =
          out.subspan(luma_size + std::size_t{first_pair} * (w / 2), std::size_t{pairs} * (w / 2));
      c.v = out.subspan(luma_size + quarter + std::size_t{first_pair} * (w / 2),
                        std::size_t{pairs} * (w / 2));
    }
    chunks.push_back(c);
  }
  return chunks;
}

}  // namespace

bool convert_frame_parallel(std::span<const ConvertChunk> chunks, std::uint32_t width) {
  return run_chunks(chunks, width, static_cast<std::uint32_t>(chunks.size()));
}

expected<void, NativeError> bgra_to_planar_420_into(ByteView bgra, std::uint32_t w, std::uint32_t h,
                                                    bool nv12, std::span<std::uint8_t> out,
                                                    std::uint32_t workers) {
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0 || bgra.size() != std::size_t{w} * h * 4 ||
      out.size() != std::size_t{w} * h * 3 / 2) {
    return unexpected(format_error());
  }
  const ChunkPlan plan = plan_chunks(h, workers);
  const auto chunks = lay_out(bgra, w, h, nv12, out, plan);
  if (!run_chunks(chunks, w, conversion_threads(w, h, plan.chunks))) {
    return unexpected(NativeError::unit(NativeError::Kind::System));
  }
  return {};
}

expected<void, NativeError> bgra_area_to_planar_420_into(ByteView bgra, std::size_t stride,
                                                         std::uint32_t x, std::uint32_t y,
                                                         std::uint32_t w, std::uint32_t h,
                                                         std::uint32_t fw, std::uint32_t fh,
                                                         bool nv12, std::span<std::uint8_t> out,
                                                         std::uint32_t workers) {
  const bool even =
      x % 2 == 0 && y % 2 == 0 && w % 2 == 0 && h % 2 == 0 && fw % 2 == 0 && fh % 2 == 0;
  if (!even || w < 2 || h < 2 || x > fw || w > fw - x || y > fh || h > fh - y ||
      stride < std::size_t{w} * 4 ||
      bgra.size() < (std::size_t{h} - 1) * stride + std::size_t{w} * 4 ||
      out.size() != std::size_t{fw} * fh * 3 / 2) {
    return unexpected(format_error());
  }
  const std::size_t luma = std::size_t{fw} * fh;
  const std::size_t cs = nv12 ? fw : fw / 2;  // chroma bytes per row pair
  const ChunkPlan plan = plan_chunks(h, workers);
  std::vector<ConvertChunk> chunks;
  chunks.reserve(plan.chunks);
  for (std::uint32_t i = 0; i < plan.chunks; ++i) {
    const std::uint32_t first_pair = i * plan.pairs_per_chunk;
    const std::uint32_t pairs = std::min(plan.pairs_per_chunk, h / 2 - first_pair);
    const std::size_t row = y + std::size_t{first_pair} * 2;  // in the frame
    const std::size_t pair = row / 2;
    ConvertChunk c;
    c.rows = pairs * 2;
    c.bgra_stride = stride;
    c.y_stride = fw;
    c.chroma_stride = cs;
    c.bgra = bgra.subspan(std::size_t{first_pair} * 2 * stride,
                          (std::size_t{c.rows} - 1) * stride + std::size_t{w} * 4);
    c.y = out.subspan(row * fw + x, (std::size_t{c.rows} - 1) * fw + w);
    if (nv12) {
      c.u = out.subspan(luma + pair * cs + x, (std::size_t{pairs} - 1) * cs + w);
    } else {
      c.u = out.subspan(luma + pair * cs + x / 2, (std::size_t{pairs} - 1) * cs + w / 2);
      c.v = out.subspan(luma + luma / 4 + pair * cs + x / 2, (std::size_t{pairs} - 1) * cs + w / 2);
    }
    chunks.push_back(c);
  }
  if (!run_chunks(chunks, w, conversion_threads(w, h, plan.chunks))) {
    return unexpected(NativeError::unit(NativeError::Kind::System));
  }
  return {};
}

expected<Bytes, NativeError> bgra_to_planar_420_with(ByteView bgra, std::uint32_t w,
                                                     std::uint32_t h, bool nv12,
                                                     std::uint32_t workers) {
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0 || bgra.size() != std::size_t{w} * h * 4) {
    return unexpected(format_error());
  }
  Bytes out(std::size_t{w} * h * 3 / 2);
  if (auto r = bgra_to_planar_420_into(bgra, w, h, nv12, out, workers); !r) {
    return unexpected(r.error());
  }
  return out;
}

expected<Bytes, NativeError> bgra_to_planar_420(ByteView bgra, std::uint32_t w, std::uint32_t h,
                                                bool nv12) {
  if (w > kMaxConvertWidth || h > kMaxConvertHeight) {
    return unexpected(format_error());
  }
  return bgra_to_planar_420_with(bgra, w, h, nv12, conversion_workers());
}

expected<void, NativeError> bgra_to_planar_420_frame(ByteView bgra, std::uint32_t w,
                                                     std::uint32_t h, bool nv12, Bytes& out) {
  if (w > kMaxConvertWidth || h > kMaxConvertHeight) {
    return unexpected(format_error());
  }
  // Sized once for a session's frame size; later frames reuse the buffer as
  // it is, since the conversion writes every byte.
  out.resize(std::size_t{w} * h * 3 / 2);
  return bgra_to_planar_420_into(bgra, w, h, nv12, out, conversion_workers());
}

expected<void, NativeError> nv12_to_i420_into(ByteView nv12, std::uint32_t w, std::uint32_t h,
                                              Bytes& out) {
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0 || nv12.size() != std::size_t{w} * h * 3 / 2) {
    return unexpected(format_error());
  }
  const std::size_t luma = std::size_t{w} * h;
  const std::size_t quarter = luma / 4;
  out.resize(nv12.size());
  std::memcpy(out.data(), nv12.data(), luma);
  // The chroma split by the vector kernels: at -O2 or instrumented a byte
  // loop took 0.8 ms (3.7 ms) of every 1080p frame, against 0.05 ms; only
  // -O3 vectorizes the loop as well.
  std::uint8_t* u = out.data() + luma;
  std::uint8_t* v = u + quarter;
  const int half = static_cast<int>(w / 2);
  libyuv::SplitUVPlane(nv12.data() + luma, static_cast<int>(w), u, half, v, half, half,
                       static_cast<int>(h / 2));
  return {};
}

expected<Bytes, NativeError> nv12_to_i420(ByteView nv12, std::uint32_t w, std::uint32_t h) {
  Bytes out;
  if (auto r = nv12_to_i420_into(nv12, w, h, out); !r) {
    return unexpected(r.error());
  }
  return out;
}

}  // namespace ostrel::windows_native
