#pragma once

// What the recording file needs of the video access units: their NAL
// units, the length-prefixed sample form, and the few SPS fields its
// sample entries carry. Nothing is decoded.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::audio {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum class RecordingCodec : std::uint8_t { H264, Hevc };

// The NAL units of Annex B data, as views into it: each runs from the end
// of a 00 00 01 start code to the next start code, trailing zero bytes cut
// (which also takes the leading zero of a 4-byte start code); empty units
// and bytes before the first start code are skipped.
std::vector<ByteView> split_annexb_nal_units(ByteView data);
// Every unit but access-unit delimiters, each behind its u32 length.
Bytes annexb_to_length_prefixed(RecordingCodec codec, ByteView data);
// The RBSP of a NAL unit: every 0x03 that follows two kept zero bytes dropped.
Bytes strip_emulation_prevention(ByteView nal);

// Exp-Golomb codes over a bit string; reads fail (nothing) at the end of
// the data or at 32 or more leading zero bits.
class BitReader {
 public:
  explicit BitReader(ByteView data, std::size_t bit_offset = 0) : data_(data), bit_(bit_offset) {}
  std::optional<std::uint32_t> bits(unsigned count);
  std::optional<bool> flag();
  std::optional<std::uint32_t> read_ue();
  std::optional<std::int32_t> read_se();
  bool skip(std::size_t count);

 private:
  ByteView data_;
  std::size_t bit_;
};

struct H264SpsInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t chroma_format_idc = 1;
  std::uint32_t bit_depth_luma = 8;
  std::uint32_t bit_depth_chroma = 8;
  std::uint8_t profile_idc = 0;
  std::uint8_t constraint_flags = 0;
  std::uint8_t level_idc = 0;
  friend bool operator==(const H264SpsInfo&, const H264SpsInfo&) = default;
};

struct HevcSpsInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::uint8_t, 12> profile_tier_level{};
  std::uint32_t chroma_format_idc = 1;
  std::uint32_t bit_depth_luma = 8;
  std::uint32_t bit_depth_chroma = 8;
  std::uint8_t max_sub_layers = 1;
  bool temporal_id_nesting = false;
  friend bool operator==(const HevcSpsInfo&, const HevcSpsInfo&) = default;
};

// The SPS NAL unit (header byte included, emulation prevention in place);
// nothing when it is not one or its fields do not parse.
std::optional<H264SpsInfo> parse_h264_sps(ByteView nal);
std::optional<HevcSpsInfo> parse_hevc_sps(ByteView nal);

}  // namespace ostrel::audio
