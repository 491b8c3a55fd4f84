#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/base/json_value.hpp"

namespace ostrel::input_protocol::wire {

inline std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}
inline std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}
inline void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above 10FFFF).
inline bool valid_utf8(std::span<const std::uint8_t> d) {
  return base::json::is_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace ostrel::input_protocol::wire
