/*
 * Finds NAL units in Annex-B data and uses them to check, rewrite and classify access units; the
 * H.264 rules are here, while HEVC checks go to hevc_key, hevc_delta_invalid and hevc_classify.
 * Everything rests on one vectorised search for 00 00 01, used in two ways. The strict walk,
 * for_each_nal, insists on a start code at position 0 and feeds splitting and normalisation; the
 * loose scan, for_each_three_byte_code, accepts data of any shape and feeds the classifier and the
 * type and profile scans. NAL units travel as views into the caller's bytes, so that buffer must
 * outlive them; parameter sets and normalised units are copies.
 */
#include "ostrel/video-frame/annexb.hpp"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "hevc_internal.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"

namespace ostrel::video_frame {

// Matches only at pos itself and does not skip padding: for 00 00 00 00 01 the result is 0 at
// position 0 and 4 at position 1. The length tests come first in each condition, so short data is
// never read past its end.
std::size_t start_code_at(ByteView data, std::size_t pos) {
  const std::size_t n = data.size();
  if (pos + 4 <= n && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 0 &&
      data[pos + 3] == 1) {
    return 4;
  }
  if (pos + 3 <= n && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) {
    return 3;
  }
  return 0;
}

namespace detail {

namespace {

// Candidates found by the wide loops are checked here: bit k of pairs means
// bytes at+k and at+k+1 are both zero.
inline std::size_t first_code_in(const std::uint8_t* b, std::size_t n, std::size_t at,
                                 std::uint64_t pairs) {
  // Candidates are tried from the lowest bit up, so the first hit is the earliest. With 00 00 00
  // 01 at the block start, bits 0 and 1 are set: position 0 fails because byte 2 is 0, position 1
  // succeeds because byte 3 is 1.
  while (pairs != 0) {
    const std::size_t p = at + static_cast<std::size_t>(__builtin_ctzll(pairs));
    // The third byte may lie beyond the 64-byte block, so it is tested against n and not against
    // the block end.
    if (p + 2 < n && b[p + 2] == 1) {
      return p;
    }
    pairs &= pairs - 1;
  }
  // SIZE_MAX means nothing in this block, as distinct from n, which the search functions return
  // for nothing in the whole data.
  return SIZE_MAX;
}

// Handles the last positions, at most 64 when called from the wide loops, one at a time. Fewer
// than three remaining bytes give n at once.
std::size_t find_tail(const std::uint8_t* b, std::size_t n, std::size_t i) {
  for (; i + 2 < n; ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      return i;
    }
  }
  return n;
}

// 64 positions per round with SSE2: a mask of zero bytes, then pairs of them.
std::size_t find_sse2(const std::uint8_t* b, std::size_t n, std::size_t i) {
  const __m128i zero = _mm_setzero_si128();
  // Needs 65 bytes, not 64, because the pair test for position i + 63 reads b[i + 64]. A code that
  // straddles two blocks is therefore found from the block it starts in, and stepping by 64 loses
  // nothing.
  while (i + 65 <= n) {
    const auto zeros = [&](std::size_t at) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)), zero))));
    };
    const std::uint64_t z =
        zeros(i) | (zeros(i + 16) << 16) | (zeros(i + 32) << 32) | (zeros(i + 48) << 48);
    if (z != 0) {
      // The byte after the block comes in through bit 63.
      const std::uint64_t pairs =
          z & ((z >> 1) | (static_cast<std::uint64_t>(b[i + 64] == 0) << 63));
      const std::size_t p = first_code_in(b, n, i, pairs);
      if (p != SIZE_MAX) {
        return p;
      }
    }
    i += 64;
  }
  return find_tail(b, n, i);
}

// The same with AVX2 where the processor has it.
__attribute__((target("avx2"))) std::size_t find_avx2(const std::uint8_t* b, std::size_t n,
                                                      std::size_t i) {
  const __m256i zero = _mm256_setzero_si256();
  while (i + 65 <= n) {
    // The masks go through uint32_t because movemask returns a signed int: with bit 31 set,
    // widening it directly would sign-extend and fill the upper half of z with false zero-byte
    // marks.
    const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)), zero)));
    const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32)), zero)));
    const std::uint64_t z = lo | (static_cast<std::uint64_t>(hi) << 32);
    if (z != 0) {
      const std::uint64_t pairs =
          z & ((z >> 1) | (static_cast<std::uint64_t>(b[i + 64] == 0) << 63));
      const std::size_t p = first_code_in(b, n, i, pairs);
      if (p != SIZE_MAX) {
        return p;
      }
    }
    i += 64;
  }
  return find_tail(b, n, i);
}

// Set during static initialisation. A scan that runs before that sees false and takes the SSE2
// path, which gives the same positions.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

// Lets the caller choose the scanner. Asking for Avx2 on a processor without it falls back to SSE2
// instead of executing an unsupported instruction.
std::size_t find_three_byte_code_with(ScanKind kind, ByteView data, std::size_t from) {
  if (kind == ScanKind::Avx2 && kHaveAvx2) {
    return find_avx2(data.data(), data.size(), from);
  }
  return find_sse2(data.data(), data.size(), from);
}

// The first position p >= from with bytes 00 00 01 at p, or the size of the
// data. Two zero bytes in a row, which emulation prevention keeps rare inside
// NAL units, are looked for 64 positions at a time.
std::size_t find_three_byte_code(ByteView data, std::size_t from) {
  return kHaveAvx2 ? find_avx2(data.data(), data.size(), from)
                   : find_sse2(data.data(), data.size(), from);
}

// The earliest start code at or after from: its position and length (length 0
// when none is left).
StartCode next_start_code(ByteView data, std::size_t from) {
  const std::size_t p = find_three_byte_code(data, from);
  if (p >= data.size()) {
    return {data.size(), 0};
  }
  // A zero just before the match makes it a four-byte code, unless that zero lies before from. The
  // first test also keeps p - 1 from wrapping when p is 0.
  if (p >= from + 1 && data[p - 1] == 0) {
    return {p - 1, 4};
  }
  return {p, 3};
}

// Calls fn(nal) for each NAL unit; stops (returning false) when fn does or
// when the data does not begin with a start code.
template <typename Fn>
bool for_each_nal(ByteView data, Fn&& fn) {
  // The second argument of fn tells whether another start code follows, which is false only for
  // the last unit. Units may be empty, as with two adjacent start codes or a code at the very end,
  // so fn must check before reading the header. Zeros beyond a four-byte code stay at the end of
  // the preceding unit.
  std::size_t sc = start_code_at(data, 0);
  if (sc == 0) {
    return false;
  }
  std::size_t pos = sc;
  while (true) {
    const StartCode next = next_start_code(data, pos);
    if (!fn(data.subspan(pos, next.pos - pos), next.len != 0)) {
      return false;
    }
    if (next.len == 0) {
      return true;
    }
    pos = next.pos + next.len;
  }
}

}  // namespace detail

bool split_annexb(ByteView data, NalList& out) {
  out.count = 0;
  return detail::for_each_nal(data, [&](ByteView nal, bool) {
    // The 65th unit stops the walk and makes the split fail, with the first 64 still in out. The
    // entries are views and own nothing.
    if (out.count == kMaxNalUnits) {
      return false;
    }
    out.units[out.count++] = nal;
    return true;
  });
}

namespace {

// Reads the header byte, so the unit must not be empty.
constexpr std::uint8_t h264_type(ByteView nal) {
  return nal[0] & 0x1f;
}

// Bytes 1 to 3 after the header are profile, constraint flags and level. Baseline (66) needs
// constraint_set1, High (100) needs both constraint_set4 and 5, and the level may not exceed 40,
// that is 4.0.
bool h264_sps_acceptable(ByteView sps) {
  if (sps.size() < 4 || sps.size() > kMaxParameterSet) {
    return false;
  }
  const std::uint8_t profile = sps[1];
  const std::uint8_t constraints = sps[2];
  const std::uint8_t level = sps[3];
  bool profile_ok = false;
  if (profile == 66) {
    profile_ok = (constraints & 0x40) != 0;
  } else if (profile == 100) {
    profile_ok = (constraints & 0x0c) == 0x0c;
  }
  return profile_ok && level <= 40;
}

// Enforces one SPS, then one PPS, then one or more IDR slices. SEI (6) and access unit delimiters
// (9) may stand anywhere before the first slice; other types refuse the whole unit, as does a
// non-IDR slice.
std::optional<ParameterSets> h264_key(ByteView data) {
  if (data.size() < 16 || data.size() > kMaxAccessUnit) {
    return std::nullopt;
  }
  NalList nals;
  if (!split_annexb(data, nals)) {
    return std::nullopt;
  }
  ByteView sps;
  ByteView pps;
  bool have_sps = false;
  bool have_pps = false;
  bool have_slice = false;
  for (ByteView nal : nals) {
    // The top header bit is forbidden_zero_bit, which must be 0 in a valid NAL unit.
    if (nal.empty() || (nal[0] & 0x80) != 0) {
      return std::nullopt;
    }
    switch (h264_type(nal)) {
      case 7:
        if (have_sps || have_pps || have_slice || !h264_sps_acceptable(nal)) {
          return std::nullopt;
        }
        sps = nal;
        have_sps = true;
        break;
      case 8:
        if (!have_sps || have_pps || have_slice || nal.size() < 2 ||
            nal.size() > kMaxParameterSet) {
          return std::nullopt;
        }
        pps = nal;
        have_pps = true;
        break;
      case 5:
        if (!have_sps || !have_pps) {
          return std::nullopt;
        }
        have_slice = true;
        break;
      case 6:
      case 9:
        if (have_slice) {
          return std::nullopt;
        }
        break;
      default:
        return std::nullopt;
    }
  }
  if (!have_sps || !have_pps || !have_slice) {
    return std::nullopt;
  }
  return ParameterSets{
      {}, Bytes(sps.begin(), sps.end()), Bytes(pps.begin(), pps.end()), Codec::H264};
}

// Accepts only non-IDR slices (type 1), with SEI and delimiters before the first one. A parameter
// set or an IDR slice makes the unit invalid, which is why delta_unit_from_encoder strips
// parameter sets before asking.
bool h264_delta_invalid(ByteView data) {
  if (data.size() < 5 || data.size() > kMaxAccessUnit) {
    return true;
  }
  NalList nals;
  if (!split_annexb(data, nals)) {
    return true;
  }
  bool have_slice = false;
  for (ByteView nal : nals) {
    if (nal.size() < 2 || (nal[0] & 0x80) != 0) {
      return true;
    }
    switch (h264_type(nal)) {
      case 1:
        have_slice = true;
        break;
      case 6:
      case 9:
        if (have_slice) {
          return true;
        }
        break;
      default:
        return true;
    }
  }
  return !have_slice;
}

enum class Keep { Drop, Picture, Vps, Sps, Pps };

Keep classify_for_normalize(Codec codec, ByteView nal) {
  if (codec == Codec::H264) {
    switch (h264_type(nal)) {
      case 1:
      case 5:
        return Keep::Picture;
      case 7:
        return Keep::Sps;
      case 8:
        return Keep::Pps;
      default:
        return Keep::Drop;
    }
  }
  const std::uint8_t type = hevc_type(nal[0]);
  // HEVC types 0 to 31 are the slice data range; parameter sets and other non-picture units come
  // after it.
  if (type <= 31) {
    return Keep::Picture;
  }
  switch (type) {
    case kHevcVps:
      return Keep::Vps;
    case kHevcSps:
      return Keep::Sps;
    case kHevcPps:
      return Keep::Pps;
    default:
      return Keep::Drop;
  }
}

Bytes normalize(Codec codec, ByteView data, bool keep_parameter_sets) {
  if (data.empty()) {
    return {};
  }
  if (start_code_at(data, 0) == 0) {
    return Bytes(data.begin(), data.end());
  }
  Bytes out;
  // A three-byte code grows by one byte when rewritten, so the extra 16 covers 16 such units;
  // beyond that the vector may reallocate, with the same result.
  out.reserve(data.size() + 16);
  bool seen_vps = false;
  bool seen_sps = false;
  bool seen_pps = false;
  static constexpr std::uint8_t kStart[4] = {0, 0, 0, 1};
  detail::for_each_nal(data, [&](ByteView nal, bool followed) {
    // Zeros before a following start code are padding, not payload. In 65 AA 00 00 00 00 01 the
    // code takes three of the zeros, and the one left after AA is trimmed here. The last unit
    // keeps its bytes as they are.
    if (followed) {
      std::size_t len = nal.size();
      while (len > 0 && nal[len - 1] == 0) {
        --len;
      }
      nal = nal.first(len);
    }
    if (nal.empty()) {
      return true;
    }
    bool keep = false;
    switch (classify_for_normalize(codec, nal)) {
      case Keep::Picture:
        keep = true;
        break;
      case Keep::Vps:
        // Duplicates are judged by type, not content: a second VPS, SPS or PPS goes even when it
        // differs from the first.
        keep = !seen_vps && keep_parameter_sets;
        seen_vps = true;
        break;
      case Keep::Sps:
        keep = !seen_sps && keep_parameter_sets;
        seen_sps = true;
        break;
      case Keep::Pps:
        keep = !seen_pps && keep_parameter_sets;
        seen_pps = true;
        break;
      case Keep::Drop:
        break;
    }
    if (keep) {
      out.insert(out.end(), kStart, kStart + 4);
      out.insert(out.end(), nal.begin(), nal.end());
    }
    return true;
  });
  return out;
}

// Positions just after each 00 00 01 of the data.
template <typename Fn>
void for_each_three_byte_code(ByteView data, Fn&& fn) {
  // Needs no start code at the front, and a four-byte code counts once, through its last three
  // bytes. The position passed to fn can equal data.size() when a code ends the data, so callbacks
  // test it before reading.
  std::size_t p = detail::find_three_byte_code(data, 0);
  while (p < data.size()) {
    fn(p + 3);
    p = detail::find_three_byte_code(data, p + 1);
  }
}

struct H264Scan {
  bool non_idr = false;
  bool idr = false;
  bool pps = false;
  std::size_t codes = 0;
  std::optional<std::size_t> sps;  // offset of the SPS header
};

H264Scan scan_h264(ByteView data) {
  H264Scan s;
  for_each_three_byte_code(data, [&](std::size_t after) {
    ++s.codes;
    if (after >= data.size()) {
      return;
    }
    switch (data[after] & 0x1f) {
      case 1:
        s.non_idr = true;
        break;
      case 5:
        s.idr = true;
        break;
      case 7:
        // Recorded only when three bytes follow the header; h264_classify relies on this to read
        // profile, constraints and level without its own size test.
        if (!s.sps && after + 3 < data.size()) {
          s.sps = after;
        }
        break;
      case 8:
        s.pps = true;
        break;
      default:
        break;
    }
  });
  return s;
}

// The order of the tests decides which code is reported when several rules are broken, so moving
// one changes the results. A sample that converts gives 0 before anything else is looked at.
std::uint8_t h264_classify(ByteView configuration, ByteView sample) {
  if (length_prefixed_to_annexb(Codec::H264, configuration, sample)) {
    return 0;
  }
  if (sample.empty()) {
    return 1;
  }
  if (sample.size() < 3 || start_code_at(sample, 0) == 0) {
    return 2;
  }
  if (sample.size() == 3) {
    return 9;  // exactly 00 00 01
  }
  const H264Scan s = scan_h264(sample);
  if (!s.non_idr && !s.idr) {
    return 9;
  }
  ByteView sps;
  if (s.sps) {
    sps = sample.subspan(*s.sps);
  } else {
    // An SPS in the sample takes precedence; the configuration is scanned only when the sample has
    // none.
    const H264Scan c = scan_h264(configuration);
    if (c.sps) {
      sps = configuration.subspan(*c.sps);
    }
  }
  if (sps.empty()) {
    return s.idr ? 3 : 10;
  }
  const std::uint8_t profile = sps[1];
  const std::uint8_t constraints = sps[2];
  const std::uint8_t level = sps[3];
  // Level outranks missing flags: profile 66 without the flag gives 4 at level 40 but 8 at level
  // 41. An unhandled profile outranks level, so profile 77 gives 5 at any level.
  if (profile == 66 && (constraints & 0x40) == 0) {
    return level > 40 ? 8 : 4;
  }
  if (profile == 77) {
    return 5;
  }
  if (profile != 66 && profile != 100) {
    return 7;
  }
  if (profile == 100 && (constraints & 0x0c) != 0x0c) {
    return level > 40 ? 8 : 6;
  }
  if (level > 40) {
    return 8;
  }
  if (s.codes > kMaxNalUnits) {
    return 13;
  }
  if (!s.pps && !scan_h264(configuration).pps) {
    return 12;
  }
  if (s.idr && s.non_idr) {
    return 14;
  }
  // What remains has a usable SPS, a PPS and one kind of slice. With IDR slices the fault lies in
  // something not singled out above, such as the order of units, hence 10; with non-IDR slices
  // only it is 11.
  return s.idr ? 10 : 11;
}

}  // namespace

std::optional<ParameterSets> extract_parameter_sets(Codec codec, ByteView data) {
  return codec == Codec::H264 ? h264_key(data) : hevc_key(data);
}

bool check_delta_unit(Codec codec, ByteView data) {
  return codec == Codec::H264 ? h264_delta_invalid(data) : hevc_delta_invalid(data);
}

Bytes normalize_annexb(Codec codec, ByteView data) {
  return normalize(codec, data, true);
}

std::optional<Bytes> delta_unit_from_encoder(Codec codec, ByteView data) {
  // Data without a leading start code comes back unchanged from normalize and is then refused by
  // the check, so the caller gets none and not the raw bytes.
  Bytes out = normalize(codec, data, false);
  if (check_delta_unit(codec, out)) {
    return std::nullopt;
  }
  return out;
}

std::uint8_t classify_key_failure(Codec codec, ByteView configuration, ByteView sample) {
  return codec == Codec::H264 ? h264_classify(configuration, sample)
                              : hevc_classify(configuration, sample);
}

const char* key_failure_tag(std::uint8_t code) {
  // The index is the code returned by the classifiers, so entries must keep their places. Codes 0
  // and 16 upwards give an empty string, never a null pointer.
  static constexpr const char* kTags[] = {"",
                                          "au_empty",
                                          "au_not_annexb",
                                          "au_no_sps",
                                          "au_baseline_flags",
                                          "au_not_main",
                                          "au_high_flags",
                                          "au_profile_other",
                                          "au_level",
                                          "au_no_slice",
                                          "au_layout",
                                          "au_i_not_idr",
                                          "au_no_pps",
                                          "au_many_units",
                                          "au_idr_mixed",
                                          "au_hevc_picture"};
  return code < std::size(kTags) ? kTags[code] : "";
}

std::optional<std::uint8_t> h264_sps_profile(ByteView data) {
  // Five bytes are the least that can hold a three-byte code, the SPS header and the profile.
  if (data.size() < 5) {
    return std::nullopt;
  }
  std::optional<std::uint8_t> found;
  for_each_three_byte_code(data, [&](std::size_t after) {
    if (!found && after + 1 < data.size() && (data[after] & 0x1f) == 7) {
      found = data[after + 1];
    }
  });
  return found;
}

std::vector<std::uint8_t> scan_hevc_nal_types(ByteView data) {
  std::vector<std::uint8_t> types;
  for_each_three_byte_code(data, [&](std::size_t after) {
    // A code at the very end has no header byte and adds no entry, so the list can be one shorter
    // than the number of codes.
    if (after < data.size()) {
      types.push_back(hevc_type(data[after]));
    }
  });
  return types;
}

}  // namespace ostrel::video_frame
