#pragma once

#include <optional>

#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::video_frame {

inline constexpr std::uint8_t kHevcIdrRadl = 19;
inline constexpr std::uint8_t kHevcIdrNlp = 20;
inline constexpr std::uint8_t kHevcCra = 21;
inline constexpr std::uint8_t kHevcVps = 32;
inline constexpr std::uint8_t kHevcSps = 33;
inline constexpr std::uint8_t kHevcPps = 34;
inline constexpr std::uint8_t kHevcAud = 35;
inline constexpr std::uint8_t kHevcPrefixSei = 39;
inline constexpr std::uint8_t kHevcSuffixSei = 40;

constexpr std::uint8_t hevc_type(std::uint8_t header0) {
  return (header0 >> 1) & 0x3f;
}

namespace detail {
struct StartCode {
  std::size_t pos;
  std::size_t len;
};
StartCode next_start_code(ByteView data, std::size_t from);
std::size_t find_three_byte_code(ByteView data, std::size_t from);
// The scanner forms, for the tests (Avx2 falls back to Sse2 without AVX2).
enum class ScanKind { Sse2, Avx2 };
std::size_t find_three_byte_code_with(ScanKind kind, ByteView data, std::size_t from);
}  // namespace detail

struct HevcProfile {
  std::uint8_t space;
  std::uint8_t tier;
  std::uint8_t profile;
  std::uint8_t level;
};
// Profile space, tier, profile and level of an SPS (header included); none
// when fewer than 13 bytes follow the header.
std::optional<HevcProfile> hevc_sps_profile(ByteView sps);

std::optional<ParameterSets> hevc_key(ByteView data);
bool hevc_delta_invalid(ByteView data);
std::uint8_t hevc_classify(ByteView configuration, ByteView sample);

}  // namespace ostrel::video_frame
