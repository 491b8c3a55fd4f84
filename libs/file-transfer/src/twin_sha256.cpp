#include "ostrel/file-transfer/twin_sha256.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define OSTREL_TWIN_SHA_NI 1
#endif

namespace ostrel::file_transfer {
namespace {

constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#if defined(OSTREL_TWIN_SHA_NI)
alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `blocks` blocks of 64 bytes from `data` into each of `Lanes` states: the
// message schedule once, the rounds of the lanes side by side.
template <int Lanes>
__attribute__((target("sha,sse4.1,ssse3"))) void compress(std::uint32_t* const* states,
                                                          const std::uint8_t* data,
                                                          std::size_t blocks) {
  const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abef[Lanes];
  __m128i cdgh[Lanes];
  for (int l = 0; l < Lanes; ++l) {
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states[l]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(states[l] + 4));
    dcba = _mm_shuffle_epi32(dcba, 0xB1);
    hgfe = _mm_shuffle_epi32(hgfe, 0x1B);
    abef[l] = _mm_alignr_epi8(dcba, hgfe, 8);
    cdgh[l] = _mm_blend_epi16(hgfe, dcba, 0xF0);
  }
  for (; blocks > 0; --blocks, data += 64) {
    __m128i abef_before[Lanes];
    __m128i cdgh_before[Lanes];
    for (int l = 0; l < Lanes; ++l) {
      abef_before[l] = abef[l];
      cdgh_before[l] = cdgh[l];
    }
    __m128i w[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                byte_order);
      } else {
        const __m128i w7 = _mm_alignr_epi8(w[i - 1], w[i - 2], 4);
        w[i] = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w[i - 4], w[i - 3]), w7),
                                    w[i - 1]);
      }
      const __m128i wk = _mm_add_epi32(
          w[i], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
      const __m128i wk_high = _mm_shuffle_epi32(wk, 0x0E);
      for (int l = 0; l < Lanes; ++l) {
        cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], wk);
      }
      for (int l = 0; l < Lanes; ++l) {
        abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], wk_high);
      }
    }
    for (int l = 0; l < Lanes; ++l) {
      abef[l] = _mm_add_epi32(abef[l], abef_before[l]);
      cdgh[l] = _mm_add_epi32(cdgh[l], cdgh_before[l]);
    }
  }
  for (int l = 0; l < Lanes; ++l) {
    const __m128i feba = _mm_shuffle_epi32(abef[l], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[l], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[l]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[l] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

bool processor_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
    return false;
  }
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
    return false;
  }
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}
#endif

void compress_one(std::array<std::uint32_t, 8>& state, const std::uint8_t* data,
                  std::size_t blocks) {
#if defined(OSTREL_TWIN_SHA_NI)
  std::uint32_t* states[1] = {state.data()};
  compress<1>(states, data, blocks);
#else
  (void)state;
  (void)data;
  (void)blocks;
#endif
}

}  // namespace

bool TwinSha256::simd_available() {
#if defined(OSTREL_TWIN_SHA_NI)
  static const bool available = processor_has_sha();
  return available;
#else
  return false;
#endif
}

TwinSha256::TwinSha256(bool with_second, bool simd)
    : with_second_(with_second), simd_(simd && simd_available()) {
  if (simd_) {
    restart(first_);
    restart(second_);
  } else {
    plain_first_ = std::make_unique<base::Sha256>();
    if (with_second_) {
      plain_second_ = std::make_unique<base::Sha256>();
    }
  }
}

TwinSha256::~TwinSha256() = default;

void TwinSha256::restart(Lane& lane) {
  lane.state = kInitial;
  lane.buffered = 0;
  lane.total = 0;
}

void TwinSha256::feed(Lane& lane, std::span<const std::uint8_t> bytes) {
  lane.total += bytes.size();
  if (lane.buffered > 0) {
    const std::size_t n = std::min(bytes.size(), lane.buffer.size() - lane.buffered);
    std::memcpy(lane.buffer.data() + lane.buffered, bytes.data(), n);
    lane.buffered += n;
    bytes = bytes.subspan(n);
    if (lane.buffered < lane.buffer.size()) {
      return;
    }
    compress_one(lane.state, lane.buffer.data(), 1);
    lane.buffered = 0;
  }
  const std::size_t blocks = bytes.size() / 64;
  if (blocks > 0) {
    compress_one(lane.state, bytes.data(), blocks);
    bytes = bytes.subspan(blocks * 64);
  }
  if (!bytes.empty()) {
    std::memcpy(lane.buffer.data(), bytes.data(), bytes.size());
    lane.buffered = bytes.size();
  }
}

base::Sha256Digest TwinSha256::finish(Lane& lane) {
  std::array<std::uint8_t, 128> tail{};
  std::memcpy(tail.data(), lane.buffer.data(), lane.buffered);
  tail[lane.buffered] = 0x80;
  const std::size_t length = lane.buffered < 56 ? 64 : 128;
  const std::uint64_t bits = lane.total * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    tail[length - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  compress_one(lane.state, tail.data(), length / 64);
  base::Sha256Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::uint8_t>(lane.state[i] >> (24 - 8 * j));
    }
  }
  restart(lane);
  return digest;
}

void TwinSha256::update(std::span<const std::uint8_t> bytes) {
  if (!simd_) {
    plain_first_->update(bytes);
    if (plain_second_) {
      plain_second_->update(bytes);
    }
    return;
  }
  if (!with_second_) {
    feed(first_, bytes);
    return;
  }
#if defined(OSTREL_TWIN_SHA_NI)
  if (first_.buffered == second_.buffered) {
    // Both at the same place in their 64-byte blocks: each fills its own
    // buffer up to a block's end, then the whole blocks go through both at
    // once, and the rest waits in both buffers.
    const std::size_t head =
        std::min(bytes.size(), (first_.buffer.size() - first_.buffered) % first_.buffer.size());
    if (head > 0) {
      feed(first_, bytes.first(head));
      feed(second_, bytes.first(head));
      bytes = bytes.subspan(head);
    }
    const std::size_t blocks = bytes.size() / 64;
    if (blocks > 0 && first_.buffered == 0 && second_.buffered == 0) {
      std::uint32_t* states[2] = {first_.state.data(), second_.state.data()};
      compress<2>(states, bytes.data(), blocks);
      first_.total += blocks * 64;
      second_.total += blocks * 64;
      bytes = bytes.subspan(blocks * 64);
    }
  }
#endif
  feed(first_, bytes);
  feed(second_, bytes);
}

base::Sha256Digest TwinSha256::finish_first() {
  if (!simd_) {
    const base::Sha256Digest d = plain_first_->finish();
    plain_first_ = std::make_unique<base::Sha256>();
    return d;
  }
  return finish(first_);
}

base::Sha256Digest TwinSha256::finish_second() {
  if (!simd_) {
    if (!plain_second_) {
      return base::sha256(std::span<const std::uint8_t>());
    }
    const base::Sha256Digest d = plain_second_->finish();
    plain_second_ = std::make_unique<base::Sha256>();
    return d;
  }
  return finish(second_);
}

}  // namespace ostrel::file_transfer
