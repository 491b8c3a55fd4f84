/*
 * Prepares H.264 and HEVC video for an MP4 file at the byte and bit level. Access units in Annex B
 * form are split at their start codes and written again with length prefixes. Separately, the two
 * parsers read picture size, chroma format and bit depth from a sequence parameter set: they first
 * strip the emulation prevention bytes and then walk the fields with BitReader. Those fields have
 * variable lengths, so even the unused ones must be read in order to reach the next.
 */
#include "ostrel/audio/mp4_access_units.hpp"

#include <limits>

namespace ostrel::audio {

// Returns views into data, which must outlive them; bytes before the first start code are dropped.
// For 00 00 00 01 67 AA 00 00 01 68 the codes lie at 1 and 6, which gives the units 67 AA and 68.
std::vector<ByteView> split_annexb_nal_units(ByteView data) {
  std::vector<std::size_t> starts;  // the position after each start code
  std::vector<std::size_t> codes;   // the position of each start code
  std::size_t i = 0;
  while (i + 3 <= data.size()) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      codes.push_back(i);
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  std::vector<ByteView> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    std::size_t end = k + 1 < starts.size() ? codes[k + 1] : data.size();
    // The first zero of a four-byte start code 00 00 00 01 would otherwise stay on the end of the
    // unit before it.
    while (end > begin && data[end - 1] == 0) {
      --end;
    }
    // Dropping empty units is what lets is_delimiter read unit[0] without a check.
    if (end > begin) {
      units.push_back(data.subspan(begin, end - begin));
    }
  }
  return units;
}

namespace {

// Needs a non-empty unit. H.264 keeps the unit type in the low five bits of the first byte, HEVC
// in the six bits below the top one: 0x46 >> 1 is 0x23, which is 35.
bool is_delimiter(RecordingCodec codec, ByteView unit) {
  if (codec == RecordingCodec::H264) {
    return (unit[0] & 0x1F) == 9;
  }
  return ((unit[0] >> 1) & 0x3F) == 35;
}

}  // namespace

// Writes each unit after its length in four bytes, high byte first, and leaves delimiters out: 00
// 00 01 65 88 becomes 00 00 00 02 65 88. Data without a start code gives an empty result.
Bytes annexb_to_length_prefixed(RecordingCodec codec, ByteView data) {
  Bytes out;
  for (ByteView unit : split_annexb_nal_units(data)) {
    if (is_delimiter(codec, unit) || unit.size() > std::numeric_limits<std::uint32_t>::max()) {
      continue;
    }
    const auto n = static_cast<std::uint32_t>(unit.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// Undoes the 03 byte that an encoder inserts after two zeros so that the payload cannot look like
// a start code: 00 00 03 01 becomes 00 00 01. Left in place, these bytes would shift every later
// bit field.
Bytes strip_emulation_prevention(ByteView nal) {
  Bytes out;
  out.reserve(nal.size());
  int zeros = 0;
  for (std::uint8_t b : nal) {
    if (zeros >= 2 && b == 0x03) {
      // The count starts again after a removed byte, so in 00 00 03 00 00 03 both 03 bytes go.
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Reads the highest bit first. A request that does not fit fails before the position moves. A
// count of 0 gives 0, which read_ue relies on for its shortest code.
std::optional<std::uint32_t> BitReader::bits(unsigned count) {
  if (count > 32 || bit_ + count > data_.size() * 8) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (unsigned k = 0; k < count; ++k, ++bit_) {
    v = (v << 1) | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<bool> BitReader::flag() {
  auto b = bits(1);
  if (!b) {
    return std::nullopt;
  }
  return *b != 0;
}

bool BitReader::skip(std::size_t count) {
  if (bit_ + count > data_.size() * 8) {
    return false;
  }
  bit_ += count;
  return true;
}

// Unsigned Exp-Golomb code: count the zeros before the first 1, then read that many more bits.
// 00101 has two zeros and the rest 01, so it gives 4 - 1 + 1 = 4; a single 1 gives 0.
std::optional<std::uint32_t> BitReader::read_ue() {
  unsigned zeros = 0;
  for (;;) {
    auto b = bits(1);
    if (!b) {
      return std::nullopt;
    }
    if (*b == 1) {
      break;
    }
    // At most 31 zeros are accepted, so the largest result is 2^32 - 2 and still fits.
    if (++zeros >= 32) {
      return std::nullopt;
    }
  }
  auto rest = bits(zeros);
  if (!rest) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *rest);
}

// Maps the unsigned code to alternating signs: 1, 2, 3, 4 become 1, -1, 2, -2. The 64-bit steps
// keep the + 1 and the negation from overflowing.
std::optional<std::int32_t> BitReader::read_se() {
  auto k = read_ue();
  if (!k) {
    return std::nullopt;
  }
  const std::int64_t v = (*k % 2 == 1) ? (static_cast<std::int64_t>(*k) + 1) / 2
                                       : -(static_cast<std::int64_t>(*k) / 2);
  return static_cast<std::int32_t>(v);
}

namespace {

// The values are not kept, but they decide how many codes the list has: once next is 0, no more
// are read. A first delta of -8 gives 8 - 8 = 0 and ends the list after one code.
bool skip_scaling_list(BitReader& r, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      auto delta = r.read_se();
      if (!delta) {
        return false;
      }
      // The second modulo brings a negative remainder back into 0 to 255: with last 8 and delta
      // -300, -36 becomes 220.
      next = static_cast<int>(((static_cast<std::int64_t>(last) + *delta + 256) % 256 + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
  return true;
}

// Profiles whose parameter set carries the chroma, bit depth and scaling fields. A wrong answer
// here would make every later field be read from the wrong place.
bool high_profile(std::uint8_t p) {
  switch (p) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// a - b for the picture size; nothing when it is 0 or below or too large.
std::optional<std::uint32_t> positive(std::uint64_t a, std::uint64_t b) {
  // The order is needed because the numbers are unsigned: a - b would wrap to a huge value if b
  // were larger.
  if (b >= a || a - b > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(a - b);
}

}  // namespace

// Expects the whole unit with its header byte and without a start code. Any field that cannot be
// read, or a picture size of 0 or below, gives no result rather than a partly filled one.
std::optional<H264SpsInfo> parse_h264_sps(ByteView nal) {
  const Bytes rbsp = strip_emulation_prevention(nal);
  if (rbsp.size() < 4 || (rbsp[0] & 0x1F) != 7) {
    return std::nullopt;
  }
  H264SpsInfo info;
  info.profile_idc = rbsp[1];
  info.constraint_flags = rbsp[2];
  info.level_idc = rbsp[3];
  // Bit 32 lies just after the header, profile, constraint and level bytes taken directly above.
  BitReader r(rbsp, 32);
  if (!r.read_ue()) {  // seq_parameter_set_id
    return std::nullopt;
  }
  if (high_profile(info.profile_idc)) {
    auto chroma = r.read_ue();
    if (!chroma) {
      return std::nullopt;
    }
    info.chroma_format_idc = *chroma;
    if (*chroma == 3 && !r.flag()) {
      return std::nullopt;
    }
    auto luma = r.read_ue();
    auto croma_depth = r.read_ue();
    // A limit of 24 keeps the resulting depth at 32 or below.
    if (!luma || !croma_depth || *luma > 24 || *croma_depth > 24) {
      return std::nullopt;
    }
    info.bit_depth_luma = 8 + *luma;
    info.bit_depth_chroma = 8 + *croma_depth;
    auto bypass = r.flag();
    auto matrix = r.flag();
    if (!bypass || !matrix) {
      return std::nullopt;
    }
    if (*matrix) {
      // Chroma format 3 (4:4:4) has four more lists. The first six hold 16 entries, the others 64.
      const int lists = *chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        auto present = r.flag();
        if (!present) {
          return std::nullopt;
        }
        if (*present && !skip_scaling_list(r, i < 6 ? 16 : 64)) {
          return std::nullopt;
        }
      }
    }
  }
  if (!r.read_ue()) {  // log2_max_frame_num_minus4
    return std::nullopt;
  }
  auto poc_type = r.read_ue();
  if (!poc_type) {
    return std::nullopt;
  }
  if (*poc_type == 0) {
    if (!r.read_ue()) {
      return std::nullopt;
    }
  } else if (*poc_type == 1) {
    // These tests ask whether a field could be read, not whether its bit is set. The || also keeps
    // the reads in stream order.
    if (!r.flag() || !r.read_se() || !r.read_se()) {
      return std::nullopt;
    }
    auto cycle = r.read_ue();
    if (!cycle) {
      return std::nullopt;
    }
    const std::uint32_t n = *cycle < 255 ? *cycle : 255;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!r.read_se()) {
        return std::nullopt;
      }
    }
  }
  if (!r.read_ue() || !r.flag()) {  // max_num_ref_frames, gaps_in_frame_num_allowed
    return std::nullopt;
  }
  auto width_mbs = r.read_ue();
  auto height_units = r.read_ue();
  auto frame_mbs_only = r.flag();
  if (!width_mbs || !height_units || !frame_mbs_only) {
    return std::nullopt;
  }
  if (!*frame_mbs_only && !r.flag()) {  // mb_adaptive_frame_field_flag
    return std::nullopt;
  }
  if (!r.flag()) {  // direct_8x8_inference_flag
    return std::nullopt;
  }
  auto cropping = r.flag();
  if (!cropping) {
    return std::nullopt;
  }
  std::uint64_t crop[4] = {0, 0, 0, 0};
  if (*cropping) {
    for (auto& c : crop) {
      auto v = r.read_ue();
      if (!v) {
        return std::nullopt;
      }
      c = *v;
    }
  }
  // When a stream may hold field-coded pictures (fmo 0), one height unit covers two rows of
  // macroblocks, so height and vertical cropping both double.
  const std::uint64_t fmo = *frame_mbs_only ? 1 : 0;
  const std::uint64_t unit_x = info.chroma_format_idc == 1 || info.chroma_format_idc == 2 ? 2 : 1;
  const std::uint64_t unit_y = info.chroma_format_idc == 1 ? 2 * (2 - fmo) : (2 - fmo);
  auto width =
      positive(16 * (static_cast<std::uint64_t>(*width_mbs) + 1), unit_x * (crop[0] + crop[1]));
  // Example for 1080 lines with 4:2:0 and frames only: 68 rows of 16 make 1088, and a bottom crop
  // of 4 in units of 2 takes off 8.
  auto height = positive(16 * (2 - fmo) * (static_cast<std::uint64_t>(*height_units) + 1),
                         unit_y * (crop[2] + crop[3]));
  if (!width || !height) {
    return std::nullopt;
  }
  info.width = *width;
  info.height = *height;
  return info;
}

// Same contract as parse_h264_sps, for HEVC with its two-byte unit header. The 16-byte minimum
// covers the fixed bytes read directly plus at least one for the bit reader.
std::optional<HevcSpsInfo> parse_hevc_sps(ByteView nal) {
  const Bytes rbsp = strip_emulation_prevention(nal);
  if (rbsp.size() < 16 || ((rbsp[0] >> 1) & 0x3F) != 33) {
    return std::nullopt;
  }
  HevcSpsInfo info;
  // Three bits, so at most 7, which keeps the arrays of 8 below within bounds. A byte of 0x01
  // means one sub-layer with the nesting flag set.
  const unsigned sub_layers_minus1 = (rbsp[2] >> 1) & 0x07;
  info.max_sub_layers = static_cast<std::uint8_t>(sub_layers_minus1 + 1);
  info.temporal_id_nesting = (rbsp[2] & 1) != 0;
  // The twelve bytes of general profile, tier and level are kept as they stand; the bit reader
  // starts right after them.
  std::copy(rbsp.begin() + 3, rbsp.begin() + 15, info.profile_tier_level.begin());
  BitReader r(rbsp, 15 * 8);
  if (sub_layers_minus1 > 0) {
    bool profile_present[8] = {};
    bool level_present[8] = {};
    for (unsigned i = 0; i < sub_layers_minus1; ++i) {
      auto p = r.flag();
      auto l = r.flag();
      if (!p || !l) {
        return std::nullopt;
      }
      profile_present[i] = *p;
      level_present[i] = *l;
    }
    // The flag pairs are padded to eight entries: with two pairs read, 2 * (8 - 2) = 12 more bits
    // follow, 16 in all.
    if (!r.skip(2 * (8 - sub_layers_minus1))) {
      return std::nullopt;
    }
    for (unsigned i = 0; i < sub_layers_minus1; ++i) {
      if ((profile_present[i] && !r.skip(88)) || (level_present[i] && !r.skip(8))) {
        return std::nullopt;
      }
    }
  }
  if (!r.read_ue()) {  // sps_seq_parameter_set_id
    return std::nullopt;
  }
  auto chroma = r.read_ue();
  if (!chroma) {
    return std::nullopt;
  }
  info.chroma_format_idc = *chroma;
  if (*chroma == 3 && !r.flag()) {
    return std::nullopt;
  }
  auto width = r.read_ue();
  auto height = r.read_ue();
  auto window = r.flag();
  if (!width || !height || !window) {
    return std::nullopt;
  }
  std::uint64_t conf[4] = {0, 0, 0, 0};
  if (*window) {
    for (auto& c : conf) {
      auto v = r.read_ue();
      if (!v) {
        return std::nullopt;
      }
      c = *v;
    }
  }
  auto luma = r.read_ue();
  auto chroma_depth = r.read_ue();
  if (!luma || !chroma_depth || *luma > 24 || *chroma_depth > 24) {
    return std::nullopt;
  }
  info.bit_depth_luma = 8 + *luma;
  info.bit_depth_chroma = 8 + *chroma_depth;
  const std::uint64_t sub_w = *chroma == 1 || *chroma == 2 ? 2 : 1;
  const std::uint64_t sub_h = *chroma == 1 ? 2 : 1;
  // HEVC states the size in samples, not in blocks, so only the window is taken off: 1088 lines
  // with 4:2:0 and a bottom offset of 4 give 1088 - 2 * 4 = 1080.
  auto w = positive(*width, sub_w * (conf[0] + conf[1]));
  auto h = positive(*height, sub_h * (conf[2] + conf[3]));
  if (!w || !h) {
    return std::nullopt;
  }
  info.width = *w;
  info.height = *h;
  return info;
}

}  // namespace ostrel::audio
