#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::video_frame {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The codec flag of every access-unit operation.
enum class Codec : std::uint8_t { H264 = 0, Hevc = 1 };

// The largest access unit the media path carries (2 MiB).
inline constexpr std::size_t kMaxAccessUnit = 2 * 1024 * 1024;
// The most NAL units one access unit may hold.
inline constexpr std::size_t kMaxNalUnits = 64;
// The largest parameter set (SPS, PPS, VPS) accepted.
inline constexpr std::size_t kMaxParameterSet = 65536;

// Parameter sets of a key frame, each without start code (VPS empty for H.264).
struct ParameterSets {
  Bytes vps;
  Bytes sps;
  Bytes pps;
  Codec codec = Codec::H264;

  bool operator==(const ParameterSets&) const = default;
};

// The NAL units of an Annex-B unit, as views into the data. Splitting fails
// when the data does not begin with a start code or holds more than 64 units.
struct NalList {
  std::array<ByteView, kMaxNalUnits> units{};
  std::size_t count = 0;

  const ByteView* begin() const { return units.data(); }
  const ByteView* end() const { return units.data() + count; }
};
bool split_annexb(ByteView data, NalList& out);

// Length of the start code at pos (4 or 3), 0 when there is none.
std::size_t start_code_at(ByteView data, std::size_t pos);

// The key check: the parameter sets of a valid key unit, or none.
std::optional<ParameterSets> extract_parameter_sets(Codec codec, ByteView data);
// The delta check: true when the unit is invalid.
bool check_delta_unit(Codec codec, ByteView data);
// Encoder output rewritten with four-byte start codes, keeping only pictures
// and the first copy of each parameter set. Never fails: data that does not
// begin with a start code comes back unchanged.
Bytes normalize_annexb(Codec codec, ByteView data);
// Normalised encoder output without parameter sets, when it is a valid delta unit.
std::optional<Bytes> delta_unit_from_encoder(Codec codec, ByteView data);

// The detail code of the first rule a key sample breaks (0 when it converts
// and passes), and its event tag (empty for codes without one).
std::uint8_t classify_key_failure(Codec codec, ByteView configuration, ByteView sample);
const char* key_failure_tag(std::uint8_t code);

// The profile byte of the first H.264 SPS after a three-byte start code.
std::optional<std::uint8_t> h264_sps_profile(ByteView data);

// HEVC NAL types in the order of the three-byte start codes of the data.
std::vector<std::uint8_t> scan_hevc_nal_types(ByteView data);

}  // namespace ostrel::video_frame
