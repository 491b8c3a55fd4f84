/*
 * Computes CRC-32 in a single call, and CRC-32C as an update step that can be repeated over data
 * in several pieces. crc32 does the initial and final inversion itself, while crc32c_update leaves
 * both to the caller and returns the raw register to pass to the next call. The hardware and table
 * versions of CRC-32C give the same register value.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel::rtc {

// CRC-32 (ISO 3309, the one of STUN's FINGERPRINT).
inline std::uint32_t crc32(const std::uint8_t* data, std::size_t len) {
  // Built once, on the first call. The constant is the bit-reversed polynomial, which is why the
  // loop shifts right and tests the low bit.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < len; ++i) {
    c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  }
  // Empty input gives 0; the ASCII digits 123456789 give 0xCBF43926.
  return c ^ 0xFFFFFFFFu;
}

}  // namespace ostrel::rtc

namespace ostrel::rtc {

// CRC-32C (Castagnoli) of SCTP, with the SSE 4.2 instruction when the CPU
// has it. `crc32c_update` runs on the inverted register: start with
// 0xFFFFFFFF, finish with ~.
__attribute__((target("sse4.2"))) inline std::uint32_t crc32c_update_hw(std::uint32_t crc,
                                                                        const std::uint8_t* p,
                                                                        std::size_t len) {
  std::uint64_t c = crc;
  while (len >= 8) {
    std::uint64_t w;
    // Copying the bytes allows any alignment of p.
    __builtin_memcpy(&w, p, 8);
    c = __builtin_ia32_crc32di(c, w);
    p += 8;
    len -= 8;
  }
  // The 64-bit instruction leaves the upper half zero, so the cast loses nothing. At most seven
  // bytes remain for the loop below.
  auto c32 = static_cast<std::uint32_t>(c);
  while (len--) {
    c32 = __builtin_ia32_crc32qi(c32, *p++);
  }
  return c32;
}

inline std::uint32_t crc32c_update_sw(std::uint32_t crc, const std::uint8_t* p, std::size_t len) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) ? 0x82F63B78u ^ (c >> 1) : c >> 1;
      }
      t[i] = c;
    }
    return t;
  }();
  while (len--) {
    crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

inline std::uint32_t crc32c_update(std::uint32_t crc, const std::uint8_t* p, std::size_t len) {
  // Tested once per process. The hardware version must not run without this check, as a CPU
  // lacking the instruction would fault.
  static const bool hw = __builtin_cpu_supports("sse4.2");
  return hw ? crc32c_update_hw(crc, p, len) : crc32c_update_sw(crc, p, len);
}

}  // namespace ostrel::rtc
