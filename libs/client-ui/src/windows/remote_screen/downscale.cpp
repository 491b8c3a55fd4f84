#include "ostrel/client_ui/windows/remote_screen/downscale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// A pixel already clamped to 0..255, rounded (halves away from zero, as the
// values are not negative) and stored as four bytes.
void store_pixel(Pixel v, std::uint8_t* out) {
  v += 0.5f;
#if defined(__SSE2__)
  const __m128i ints = _mm_cvttps_epi32(reinterpret_cast<__m128>(v));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ints, ints), _mm_setzero_si128());
  const std::int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, sizeof word);
#else
  const Bytes4 b = __builtin_convertvector(__builtin_convertvector(v, Ints4), Bytes4);
  std::memcpy(out, &b, sizeof b);
#endif
}

// The horizontal weights laid out for a branch-free inner loop: every
// destination column has `taps` weights starting at its first source column,
// unused ones 0. The first column is moved left near the row's end so that
// every tap lies inside the row.
struct TapTable {
  std::size_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;
};

TapTable tap_table(const std::vector<std::vector<AreaWeight>>& lists, std::uint64_t source) {
  TapTable t;
  for (const auto& l : lists) {
    t.taps = std::max(t.taps, l.size());
  }
  t.first.resize(lists.size());
  t.weights.assign(lists.size() * t.taps, 0.0f);
  for (std::size_t x = 0; x < lists.size(); ++x) {
    if (lists[x].empty()) {
      continue;
    }
    const std::uint64_t first = std::min<std::uint64_t>(lists[x].front().source, source - t.taps);
    t.first[x] = static_cast<std::uint32_t>(first);
    for (const AreaWeight& w : lists[x]) {
      t.weights[x * t.taps + static_cast<std::size_t>(w.source - first)] = w.weight;
    }
  }
  return t;
}

template <std::size_t Taps>
void horizontal_pass_fixed(const std::uint8_t* __restrict src, const TapTable& t,
                           Pixel* __restrict out, std::size_t dst_width) {
  const std::uint32_t* first = t.first.data();
  const float* weights = t.weights.data();
  for (std::size_t x = 0; x < dst_width; ++x) {
    const std::uint8_t* p = src + static_cast<std::size_t>(first[x]) * 4;
    const float* w = weights + x * Taps;
    Pixel sum = load_pixel(p) * w[0];
    for (std::size_t k = 1; k < Taps; ++k) {
      sum += load_pixel(p + k * 4) * w[k];
    }
    out[x] = sum;
  }
}

void horizontal_pass(const std::uint8_t* __restrict src, const TapTable& t, Pixel* __restrict out,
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
    const std::uint8_t* p = src + static_cast<std::size_t>(t.first[x]) * 4;
    const float* w = t.weights.data() + x * taps;
    Pixel sum{};
    for (std::size_t k = 0; k < taps; ++k) {
      sum += load_pixel(p + k * 4) * w[k];
    }
    out[x] = sum;
  }
}

}  // namespace

std::vector<std::uint8_t> downscale_rgba_area(std::span<const std::uint8_t> rgba,
                                              std::uint64_t source_width,
                                              std::uint64_t source_height,
                                              std::uint64_t destination_width,
                                              std::uint64_t destination_height) {
  const auto sw = static_cast<std::size_t>(source_width);
  const auto dw = static_cast<std::size_t>(destination_width);
  const auto dh = static_cast<std::size_t>(destination_height);
  const TapTable columns = tap_table(area_weights(source_width, destination_width), source_width);
  const auto rows = area_weights(source_height, destination_height);

  std::vector<std::uint8_t> out(dw * dh * 4);
  std::vector<Pixel> row(dw);
  std::vector<Pixel> acc(dw);
  std::uint64_t row_source = source_height;  // none yet
  for (std::size_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), Pixel{});
    for (const AreaWeight& wy : rows[y]) {
      if (wy.source != row_source) {
        horizontal_pass(rgba.data() + static_cast<std::size_t>(wy.source) * sw * 4, columns,
                        row.data(), dw);
        row_source = wy.source;
      }
      const float w = wy.weight;
      Pixel* __restrict a = acc.data();
      const Pixel* __restrict r = row.data();
      for (std::size_t x = 0; x < dw; ++x) {
        a[x] += r[x] * w;
      }
    }
    std::uint8_t* o = out.data() + y * dw * 4;
    const Pixel zero{};
    const Pixel top{255.0f, 255.0f, 255.0f, 255.0f};
    for (std::size_t x = 0; x < dw; ++x) {
      Pixel v = acc[x];
      v = v < zero ? zero : v;
      v = v > top ? top : v;
      store_pixel(v, o + x * 4);
    }
  }
  return out;
}

}  // namespace ostrel::client_ui::remote_screen
