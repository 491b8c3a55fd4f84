#include "ostrel/client_ui/windows/remote_screen/downscale.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ostrel::client_ui::remote_screen {

std::vector<std::vector<AreaWeight>> area_weights(std::uint64_t source, std::uint64_t destination) {
  std::vector<std::vector<AreaWeight>> lists(destination);
  const double src = static_cast<double>(source);
  const double scale = src / static_cast<double>(destination);
  for (std::uint64_t i = 0; i < destination; ++i) {
    const double start = static_cast<double>(i) * scale;
    const double end = std::min(start + scale, src);
    for (auto j = static_cast<std::uint64_t>(std::floor(start));
         static_cast<double>(j) < end && j < source; ++j) {
      const double jd = static_cast<double>(j);
      const auto w = static_cast<float>((std::min(jd + 1.0, end) - std::max(jd, start)) / scale);
      if (w > 0.0f) {
        lists[i].push_back({j, w});
      }
    }
  }
  return lists;
}

namespace {

// One pixel's four channels as one vector: the channels are averaged alike,
// so every step below works on whole pixels.
using Pixel = float __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

// A row of pixels rounded to the nearest integer (halves away from zero) and
// clamped to 0..255. Adding a half and truncating rounds a non-negative value
// that way; the saturating packs clamp, and anything below -0.5 truncates to
// a negative number that packs to 0, as its clamped value 0 would.
void store_row(const Pixel* __restrict in, std::size_t width, std::uint8_t* __restrict out) {
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128 half = _mm_set1_ps(0.5f);
  const auto ints = [&](std::size_t i) {
    return _mm_cvttps_epi32(_mm_add_ps(reinterpret_cast<__m128>(in[i]), half));
  };
  for (; x + 4 <= width; x += 4) {
    const __m128i lo = _mm_packs_epi32(ints(x), ints(x + 1));
    const __m128i hi = _mm_packs_epi32(ints(x + 2), ints(x + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(lo, hi));
  }
#endif
  const Pixel zero{};
  const Pixel top{255.0f, 255.0f, 255.0f, 255.0f};
  for (; x < width; ++x) {
    Pixel v = in[x];
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    const Bytes4 b = __builtin_convertvector(__builtin_convertvector(v + 0.5f, Ints4), Bytes4);
    std::memcpy(out + x * 4, &b, sizeof b);
  }
}

Pixel load_pixel(const std::uint8_t* p) {
#if defined(__SSE2__)
  std::int32_t word;
  std::memcpy(&word, p, sizeof word);
  const __m128i zero = _mm_setzero_si128();
  const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  return reinterpret_cast<Pixel>(_mm_cvtepi32_ps(wide));
#else
  Bytes4 b;
  std::memcpy(&b, p, sizeof b);
  return __builtin_convertvector(b, Pixel);
#endif
}

// A source row's pixels as floats, 16 bytes at a time.
void widen_row(const std::uint8_t* __restrict src, std::size_t width, Pixel* __restrict out) {
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 4 <= width; x += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    out[x + 0] = reinterpret_cast<Pixel>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    out[x + 1] = reinterpret_cast<Pixel>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    out[x + 2] = reinterpret_cast<Pixel>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    out[x + 3] = reinterpret_cast<Pixel>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
#endif
  for (; x < width; ++x) {
    out[x] = load_pixel(src + x * 4);
  }
}

// The horizontal weights laid out for a branch-free inner loop: every
// destination column has `taps` weights starting at its first source column,
// unused ones 0. The first column is moved left near the row's end so that
// every tap lies inside the row.
struct TapTable {
  std::size_t taps = 0;
  std::vector<std::uint32_t> first;
  // Each weight repeated for the four channels.
  std::vector<Pixel> weights;
};

TapTable tap_table(const std::vector<std::vector<AreaWeight>>& lists, std::uint64_t source) {
  TapTable t;
  for (const auto& l : lists) {
    t.taps = std::max(t.taps, l.size());
  }
  t.first.resize(lists.size());
  t.weights.assign(lists.size() * t.taps, Pixel{});
  for (std::size_t x = 0; x < lists.size(); ++x) {
    if (lists[x].empty()) {
      continue;
    }
    const std::uint64_t first = std::min<std::uint64_t>(lists[x].front().source, source - t.taps);
    t.first[x] = static_cast<std::uint32_t>(first);
    for (const AreaWeight& w : lists[x]) {
      t.weights[x * t.taps + static_cast<std::size_t>(w.source - first)] =
          Pixel{w.weight, w.weight, w.weight, w.weight};
    }
  }
  return t;
}

template <std::size_t Taps>
void horizontal_pass_fixed(const Pixel* __restrict src, const TapTable& t, Pixel* __restrict out,
                           std::size_t dst_width) {
  const std::uint32_t* first = t.first.data();
  const Pixel* weights = t.weights.data();
  for (std::size_t x = 0; x < dst_width; ++x) {
    const Pixel* p = src + first[x];
    const Pixel* w = weights + x * Taps;
    Pixel sum = p[0] * w[0];
#pragma GCC unroll 8
    for (std::size_t k = 1; k < Taps; ++k) {
      sum += p[k] * w[k];
    }
    out[x] = sum;
  }
}

void horizontal_pass(const Pixel* __restrict src, const TapTable& t, Pixel* __restrict out,
                     std::size_t dst_width) {
  switch (t.taps) {
    case 1:
      return horizontal_pass_fixed<1>(src, t, out, dst_width);
    case 2:
      return horizontal_pass_fixed<2>(src, t, out, dst_width);
    case 3:
      return horizontal_pass_fixed<3>(src, t, out, dst_width);
    case 4:
      return horizontal_pass_fixed<4>(src, t, out, dst_width);
    case 5:
      return horizontal_pass_fixed<5>(src, t, out, dst_width);
    default:
      break;
  }
  const std::size_t taps = t.taps;
  for (std::size_t x = 0; x < dst_width; ++x) {
    const Pixel* p = src + t.first[x];
    const Pixel* w = t.weights.data() + x * taps;
    Pixel sum{};
    for (std::size_t k = 0; k < taps; ++k) {
      sum += p[k] * w[k];
    }
    out[x] = sum;
  }
}

// One destination row's vertical pass, before the horizontal one: the sum
// over its source rows of each byte times the row's weight, as floats, for
// `n` bytes (whole pixels). Each source row is read once per destination
// row that covers it, and the wider horizontal pass then runs once per
// destination row instead of once per source row.
struct RowTap {
  const std::uint8_t* row;
  float weight;
};

[[maybe_unused]] void vertical_pass_from(const RowTap* taps, std::size_t count, std::size_t begin,
                                         std::size_t n, float* __restrict out) {
  for (std::size_t i = begin; i < n; ++i) {
    float sum = static_cast<float>(taps[0].row[i]) * taps[0].weight;
    for (std::size_t k = 1; k < count; ++k) {
      sum += static_cast<float>(taps[k].row[i]) * taps[k].weight;
    }
    out[i] = sum;
  }
}

#if defined(__x86_64__)
// Sixteen bytes of each source row at a time, eight floats a step.
__attribute__((target("avx2"))) void vertical_pass_avx2(const RowTap* taps, std::size_t count,
                                                        std::size_t n, float* __restrict out) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 lo = _mm256_setzero_ps();
    __m256 hi = _mm256_setzero_ps();
    for (std::size_t k = 0; k < count; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[k].row + i));
      const __m256 w = _mm256_set1_ps(taps[k].weight);
      const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
      const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
      lo = _mm256_add_ps(lo, _mm256_mul_ps(a, w));
      hi = _mm256_add_ps(hi, _mm256_mul_ps(b, w));
    }
    _mm256_storeu_ps(out + i, lo);
    _mm256_storeu_ps(out + i + 8, hi);
  }
  vertical_pass_from(taps, count, i, n, out);
}
#endif

using VerticalPass = void (*)(const RowTap*, std::size_t, std::size_t, float*);

// The vertical pass first where the processor converts eight bytes a step;
// none where it converts four (there the source rows are widened once each
// and passed horizontally first, which costs less with four).
VerticalPass vertical_pass() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    return vertical_pass_avx2;
  }
#endif
  return nullptr;
}

// Horizontal first: each source row widened and passed horizontally once,
// then the destination row summed from those rows.
void downscale_rows_horizontal_first(std::span<const std::uint8_t> rgba, std::size_t sw,
                                     const TapTable& columns,
                                     const std::vector<std::vector<AreaWeight>>& rows,
                                     std::size_t dw, std::uint8_t* out) {
  std::vector<Pixel> widened(sw);
  std::vector<Pixel> row(dw);
  std::vector<Pixel> acc(dw);
  std::uint64_t row_source = std::numeric_limits<std::uint64_t>::max();  // none yet
  for (std::size_t y = 0; y < rows.size(); ++y) {
    bool first_tap = true;
    for (const AreaWeight& wy : rows[y]) {
      if (wy.source != row_source) {
        widen_row(rgba.data() + static_cast<std::size_t>(wy.source) * sw * 4, sw, widened.data());
        horizontal_pass(widened.data(), columns, row.data(), dw);
        row_source = wy.source;
      }
      const float w = wy.weight;
      Pixel* __restrict a = acc.data();
      const Pixel* __restrict r = row.data();
      if (first_tap) {
        for (std::size_t x = 0; x < dw; ++x) {
          a[x] = r[x] * w;
        }
        first_tap = false;
      } else {
        for (std::size_t x = 0; x < dw; ++x) {
          a[x] += r[x] * w;
        }
      }
    }
    store_row(acc.data(), dw, out + y * dw * 4);
  }
}

#if defined(__x86_64__)
// The path for processors with AVX2 and the usual reductions (every weight
// below 1, few source pixels per destination pixel): fixed point in 16 bits,
// sixteen values a step. A weight is its share of 65536, and the weights of
// one destination index add up to exactly 65536, so no sum exceeds 255 x 256.
// Each destination row first sums its source rows (a byte times 256, times
// the row's weight, the top 16 bits of the product) into one row of values
// in 1/256 units; that row is then passed horizontally into bytes. Keeping
// only the top 16 bits of a product loses less than 1/256; what the products
// of a row lose on average is added back by the rounding of the last step.
struct FixedTaps {
  std::size_t taps = 0;  // the most any index uses (padded in the horizontal table)
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  // `taps` weights per index, each repeated `repeat` times.
  std::vector<std::uint16_t> weights;
};

constexpr std::size_t kFixedMaxTaps = 16;

// The lists as 16-bit weights; false where one of them does not fit (a list
// of one index, whose weight is 1) or a list is longer than the kernels take.
// `multiple` pads every index to a multiple of that many taps and moves its
// first index left where needed so that all of them lie inside the source.
bool fixed_taps(const std::vector<std::vector<AreaWeight>>& lists, std::uint64_t source,
                std::size_t multiple, std::size_t repeat, FixedTaps& t) {
  std::size_t longest = 0;
  for (const auto& l : lists) {
    longest = std::max(longest, l.size());
  }
  t.taps = (longest + multiple - 1) / multiple * multiple;
  if (longest == 0 || t.taps > kFixedMaxTaps || t.taps > source) {
    return false;
  }
  t.first.assign(lists.size(), 0);
  t.count.assign(lists.size(), 0);
  t.weights.assign(lists.size() * t.taps * repeat, 0);
  std::array<std::int64_t, kFixedMaxTaps> q{};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto& l = lists[i];
    if (l.empty()) {
      return false;
    }
    std::int64_t sum = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < l.size(); ++k) {
      q[k] = std::llround(static_cast<double>(l[k].weight) * 65536.0);
      sum += q[k];
      largest = q[k] > q[largest] ? k : largest;
    }
    q[largest] += 65536 - sum;
    const std::uint64_t first = multiple == 1
                                    ? l.front().source
                                    : std::min<std::uint64_t>(l.front().source, source - t.taps);
    t.first[i] = static_cast<std::uint32_t>(first);
    t.count[i] = static_cast<std::uint32_t>(multiple == 1 ? l.size() : t.taps);
    for (std::size_t k = 0; k < l.size(); ++k) {
      if (q[k] < 0 || q[k] > 65535 || l[k].source != l.front().source + k) {
        return false;
      }
      const std::size_t at = (i * t.taps + static_cast<std::size_t>(l[k].source - first)) * repeat;
      std::fill_n(t.weights.begin() + static_cast<std::ptrdiff_t>(at), repeat,
                  static_cast<std::uint16_t>(q[k]));
    }
  }
  return true;
}

// One destination row's vertical sum of `count` source rows over `n` bytes.
__attribute__((target("avx2"))) void vertical_fixed(const std::uint8_t* const* rows,
                                                    const std::uint16_t* weights, std::size_t count,
                                                    std::size_t n, std::uint16_t* __restrict out) {
  __m256i w[kFixedMaxTaps];
  for (std::size_t k = 0; k < count; ++k) {
    w[k] = _mm256_set1_epi16(static_cast<std::int16_t>(weights[k]));
  }
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // Bytes 0-7 and 16-23 in `lo`, 8-15 and 24-31 in `hi`, each as its value
    // times 256.
    __m256i lo = zero;
    __m256i hi = zero;
    for (std::size_t k = 0; k < count; ++k) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      lo = _mm256_add_epi16(lo, _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, x), w[k]));
      hi = _mm256_add_epi16(hi, _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, x), w[k]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  for (; i < n; ++i) {
    unsigned sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
      sum += (static_cast<unsigned>(rows[k][i]) << 8) * weights[k] >> 16;
    }
    out[i] = static_cast<std::uint16_t>(sum);
  }
}

// Pixel x's products of the horizontal pass as four groups of its four
// channels; their sum is its value.
template <std::size_t Taps>
__attribute__((target("avx2"))) inline __m256i horizontal_products(const std::uint16_t* row,
                                                                   const FixedTaps& t,
                                                                   std::size_t x) {
  const std::uint16_t* p = row + static_cast<std::size_t>(t.first[x]) * 4;
  const std::uint16_t* w = t.weights.data() + x * Taps * 4;
  __m256i s = _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
  for (std::size_t g = 16; g < Taps * 4; g += 16) {
    s = _mm256_add_epi16(
        s, _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + g)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g))));
  }
  return s;
}

// Pixels x to x + 3, rounded: each channel's value over 256.
template <std::size_t Taps>
__attribute__((target("avx2"))) inline __m256i horizontal_four(const std::uint16_t* row,
                                                               const FixedTaps& t, std::size_t x,
                                                               __m256i round) {
  const __m256i p0 = horizontal_products<Taps>(row, t, x);
  const __m256i p1 = horizontal_products<Taps>(row, t, x + 1);
  const __m256i p2 = horizontal_products<Taps>(row, t, x + 2);
  const __m256i p3 = horizontal_products<Taps>(row, t, x + 3);
  // Halves added: pixel 0 then 2, 1 then 3, two groups each.
  const __m256i s02 = _mm256_add_epi16(_mm256_permute2x128_si256(p0, p2, 0x20),
                                       _mm256_permute2x128_si256(p0, p2, 0x31));
  const __m256i s13 = _mm256_add_epi16(_mm256_permute2x128_si256(p1, p3, 0x20),
                                       _mm256_permute2x128_si256(p1, p3, 0x31));
  const __m256i sum =
      _mm256_add_epi16(_mm256_unpacklo_epi64(s02, s13), _mm256_unpackhi_epi64(s02, s13));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, round), 8);
}

template <std::size_t Taps>
__attribute__((target("avx2"))) void horizontal_fixed(const std::uint16_t* row, const FixedTaps& t,
                                                      std::size_t dw, std::uint16_t round,
                                                      std::uint8_t* __restrict out) {
  const __m256i r = _mm256_set1_epi16(static_cast<std::int16_t>(round));
  std::size_t x = 0;
  for (; x + 8 <= dw; x += 8) {
    const __m256i packed = _mm256_packus_epi16(horizontal_four<Taps>(row, t, x, r),
                                               horizontal_four<Taps>(row, t, x + 4, r));
    // The pack works per half: pixels 0 1 4 5 2 3 6 7.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4),
                        _mm256_permute4x64_epi64(packed, 0xd8));
  }
  for (; x < dw; ++x) {
    const std::uint16_t* p = row + static_cast<std::size_t>(t.first[x]) * 4;
    const std::uint16_t* w = t.weights.data() + x * Taps * 4;
    for (std::size_t c = 0; c < 4; ++c) {
      unsigned sum = 0;
      for (std::size_t k = 0; k < Taps; ++k) {
        sum += static_cast<unsigned>(p[k * 4 + c]) * w[k * 4 + c] >> 16;
      }
      out[x * 4 + c] = static_cast<std::uint8_t>((sum + round) >> 8);
    }
  }
}

// What keeping the top `bits` bits of value x factor loses, in units of the
// bits kept, on average over the values: the bits below take every multiple
// of the factor's largest power of two dividing 2^bits alike.
double dropped(std::uint64_t factor, unsigned bits) {
  const unsigned zeros =
      factor == 0 ? bits : std::min(static_cast<unsigned>(std::countr_zero(factor)), bits);
  return (1.0 - std::ldexp(1.0, static_cast<int>(zeros) - static_cast<int>(bits))) / 2.0;
}

// The rounding of each destination row: half a unit and what its products
// lose on average. The vertical products of a byte v by a weight w keep
// v x w / 256; the horizontal ones keep V x w / 65536 of a sum V, which is a
// multiple of the row's common factor of its weights / 256 where all of them
// are whole multiples of 256 (such as 1/2, 1/4, 1/8) and any number
// otherwise. So a reduction by a power of two loses nothing and adds nothing.
std::vector<std::uint16_t> row_rounding(const FixedTaps& rows, const FixedTaps& columns) {
  const std::size_t dw = columns.first.size();
  std::vector<std::pair<std::uint64_t, double>> horizontal;  // per factor of V
  const auto horizontal_loss = [&](std::uint64_t factor) {
    for (const auto& [f, loss] : horizontal) {
      if (f == factor) {
        return loss;
      }
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < dw * columns.taps; ++i) {
      sum += dropped(factor * columns.weights[i * 4], 16);
    }
    horizontal.emplace_back(factor, sum / static_cast<double>(dw));
    return horizontal.back().second;
  };
  std::vector<std::uint16_t> round(rows.first.size());
  for (std::size_t y = 0; y < round.size(); ++y) {
    double loss = 0.0;
    std::uint64_t grain = 0;
    bool whole = true;
    for (std::size_t k = 0; k < rows.count[y]; ++k) {
      const std::uint64_t w = rows.weights[y * rows.taps + k];
      loss += dropped(w, 8);
      whole = whole && w % 256 == 0;
      grain = std::gcd(grain, w / 256);
    }
    loss += horizontal_loss(whole ? grain : 1);
    round[y] = static_cast<std::uint16_t>(128 + std::lround(loss));
  }
  return round;
}

// The picture through the fixed-point path, or nothing where it does not
// apply.
std::optional<std::vector<std::uint8_t>> downscale_fixed(
    std::span<const std::uint8_t> rgba, std::size_t sw, std::size_t sh, std::size_t dw,
    const std::vector<std::vector<AreaWeight>>& column_lists,
    const std::vector<std::vector<AreaWeight>>& row_lists) {
  FixedTaps columns;
  FixedTaps rows;
  if (!fixed_taps(column_lists, sw, 4, 4, columns) || !fixed_taps(row_lists, sh, 1, 1, rows)) {
    return std::nullopt;
  }
  using Horizontal =
      void (*)(const std::uint16_t*, const FixedTaps&, std::size_t, std::uint16_t, std::uint8_t*);
  constexpr std::array<Horizontal, 4> kHorizontal{horizontal_fixed<4>, horizontal_fixed<8>,
                                                  horizontal_fixed<12>, horizontal_fixed<16>};
  const Horizontal horizontal = kHorizontal[columns.taps / 4 - 1];
  const std::vector<std::uint16_t> round = row_rounding(rows, columns);
  const std::size_t dh = row_lists.size();
  std::vector<std::uint16_t> summed(sw * 4);
  std::array<const std::uint8_t*, kFixedMaxTaps> sources{};
  std::vector<std::uint8_t> out(dw * dh * 4);
  for (std::size_t y = 0; y < dh; ++y) {
    const std::size_t count = rows.count[y];
    for (std::size_t k = 0; k < count; ++k) {
      sources[k] = rgba.data() + (static_cast<std::size_t>(rows.first[y]) + k) * sw * 4;
    }
    vertical_fixed(sources.data(), rows.weights.data() + y * rows.taps, count, sw * 4,
                   summed.data());
    horizontal(summed.data(), columns, dw, round[y], out.data() + y * dw * 4);
  }
  return out;
}
#endif

}  // namespace

std::vector<std::uint8_t> downscale_rgba_area(std::span<const std::uint8_t> rgba,
                                              std::uint64_t source_width,
                                              std::uint64_t source_height,
                                              std::uint64_t destination_width,
                                              std::uint64_t destination_height) {
  const auto sw = static_cast<std::size_t>(source_width);
  const auto dw = static_cast<std::size_t>(destination_width);
  const auto dh = static_cast<std::size_t>(destination_height);
  const auto column_lists = area_weights(source_width, destination_width);
  const auto rows = area_weights(source_height, destination_height);
#if defined(__x86_64__)
  static const bool fixed = __builtin_cpu_supports("avx2");
  if (fixed) {
    if (auto out = downscale_fixed(rgba, sw, static_cast<std::size_t>(source_height), dw,
                                   column_lists, rows)) {
      return std::move(*out);
    }
  }
#endif
  const TapTable columns = tap_table(column_lists, source_width);
  static const VerticalPass vertical = vertical_pass();

  std::vector<std::uint8_t> out(dw * dh * 4);
  if (vertical == nullptr) {
    downscale_rows_horizontal_first(rgba, sw, columns, rows, dw, out.data());
    return out;
  }
  std::vector<Pixel> summed(sw);
  std::vector<Pixel> row(dw);
  std::vector<RowTap> taps;
  for (std::size_t y = 0; y < dh; ++y) {
    taps.clear();
    for (const AreaWeight& wy : rows[y]) {
      taps.push_back({rgba.data() + static_cast<std::size_t>(wy.source) * sw * 4, wy.weight});
    }
    vertical(taps.data(), taps.size(), sw * 4, reinterpret_cast<float*>(summed.data()));
    horizontal_pass(summed.data(), columns, row.data(), dw);
    store_row(row.data(), dw, out.data() + y * dw * 4);
  }
  return out;
}

}  // namespace ostrel::client_ui::remote_screen
