/*
 * Validates HEVC access units in Annex B form and explains why a sample is refused. hevc_key
 * accepts a self-contained key unit and copies out its parameter sets, while hevc_delta_invalid
 * tests a unit that carries only types 0 and 1. Both split the data and pass each NAL through
 * hevc_header, then track the order in one pass. hevc_classify works instead from NAL type lists
 * and a byte search, so it can also describe units whose order those two reject. hevc_sps_profile
 * supplies the profile limits to hevc_key and hevc_classify.
 */
#include <algorithm>

#include "hevc_internal.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"

namespace ostrel::video_frame {

namespace {

// In a Header returned by hevc_header, tid1 is 1 to 7, and 1 means the base temporal layer.
struct Header {
  std::uint8_t type;
  std::uint8_t tid1;  // temporal id plus one
};

// A NAL header with forbidden bit 0, layer 0 and a temporal id plus one.
std::optional<Header> hevc_header(ByteView nal) {
  if (nal.size() < 2 || (nal[0] & 0x80) != 0) {
    return std::nullopt;
  }
  // The six-bit layer id straddles both bytes: the low bit of byte 0 is its top bit. Bytes 40 01
  // give type 32, layer 0 and tid1 1.
  const unsigned layer = ((nal[0] & 1u) << 5) | (nal[1] >> 3);
  const std::uint8_t tid1 = nal[1] & 7;
  if (layer != 0 || tid1 == 0) {
    return std::nullopt;
  }
  return Header{hevc_type(nal[0]), tid1};
}

bool parameter_set_size_ok(ByteView nal) {
  return nal.size() >= 4 && nal.size() <= kMaxParameterSet;
}

// Reads the first bit after the two-byte header, so callers must check that the size is above 2
// first.
bool first_slice_segment(ByteView nal) {
  return (nal[2] & 0x80) != 0;
}

}  // namespace

// Undoes the emulation prevention before reading fixed offsets. The 13 bytes are counted after
// that removal, so 13 raw bytes containing one escape still give none.
std::optional<HevcProfile> hevc_sps_profile(ByteView sps) {
  std::uint8_t rbsp[13];
  std::size_t got = 0;
  int zeros = 0;
  for (std::size_t i = 2; i < sps.size() && got < 13; ++i) {
    const std::uint8_t b = sps[i];
    // A 3 after two zeros is an inserted escape, so 00 00 03 00 reads as 00 00 00. Keeping it
    // would shift every later byte and put the wrong value at the level offset.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    rbsp[got++] = b;
  }
  if (got < 13) {
    return std::nullopt;
  }
  // Byte 1 packs two bits of space, one of tier and five of profile, so 0x01 means space 0, tier
  // 0, profile 1. The level byte is thirty times the level number: 93 is 3.1.
  return HevcProfile{static_cast<std::uint8_t>(rbsp[1] >> 6),
                     static_cast<std::uint8_t>((rbsp[1] >> 5) & 1),
                     static_cast<std::uint8_t>(rbsp[1] & 0x1f), rbsp[12]};
}

// Requires VPS, SPS and PPS once each in that order, then the slices of one IDR picture. The have_
// flags act as the state: each set demands its predecessor, so have_pps implies the other two. The
// views point into data until the final copy.
std::optional<ParameterSets> hevc_key(ByteView data) {
  if (data.size() < 16 || data.size() > kMaxAccessUnit) {
    return std::nullopt;
  }
  NalList nals;
  if (!split_annexb(data, nals)) {
    return std::nullopt;
  }
  ByteView vps;
  ByteView sps;
  ByteView pps;
  bool have_vps = false;
  bool have_sps = false;
  bool have_pps = false;
  std::optional<std::uint8_t> slice_type;
  for (std::size_t i = 0; i < nals.count; ++i) {
    const ByteView nal = nals.units[i];
    const auto h = hevc_header(nal);
    if (!h) {
      return std::nullopt;
    }
    if (i == 0 && h->type != kHevcVps && h->type != kHevcAud && h->type != kHevcPrefixSei) {
      return std::nullopt;
    }
    if (slice_type) {
      // After the first slice: further slices of its type, or suffix SEI.
      if (h->type == kHevcSuffixSei) {
        continue;
      }
      // A second segment with the first-slice bit set would start another picture, and a unit may
      // hold just one.
      if (h->type != *slice_type || h->tid1 != 1 || nal.size() <= 2 || first_slice_segment(nal)) {
        return std::nullopt;
      }
      continue;
    }
    switch (h->type) {
      case kHevcAud:
        if (i != 0) {
          return std::nullopt;
        }
        break;
      case kHevcPrefixSei:
        break;
      case kHevcVps:
        if (h->tid1 != 1 || have_vps || have_pps || !parameter_set_size_ok(nal)) {
          return std::nullopt;
        }
        vps = nal;
        have_vps = true;
        break;
      case kHevcSps: {
        if (h->tid1 != 1 || !have_vps || have_sps || have_pps || !parameter_set_size_ok(nal)) {
          return std::nullopt;
        }
        const auto p = hevc_sps_profile(nal);
        // Accepts Main profile, main tier, up to level 5.2 (156 / 30).
        if (!p || p->space != 0 || p->tier != 0 || p->profile != 1 || p->level < 1 ||
            p->level > 156) {
          return std::nullopt;
        }
        sps = nal;
        have_sps = true;
        break;
      }
      case kHevcPps:
        if (h->tid1 != 1 || !have_sps || have_pps || !parameter_set_size_ok(nal)) {
          return std::nullopt;
        }
        pps = nal;
        have_pps = true;
        break;
      case kHevcIdrRadl:
      case kHevcIdrNlp:
        if (h->tid1 != 1 || !have_pps || nal.size() <= 2 || !first_slice_segment(nal)) {
          return std::nullopt;
        }
        slice_type = h->type;
        break;
      default:
        return std::nullopt;
    }
  }
  // Catches units that end early, such as parameter sets with no slice after them.
  if (!have_vps || !have_sps || !have_pps || !slice_type) {
    return std::nullopt;
  }
  return ParameterSets{Bytes(vps.begin(), vps.end()), Bytes(sps.begin(), sps.end()),
                       Bytes(pps.begin(), pps.end()), Codec::Hevc};
}

// True means refused, the opposite sense to hevc_key. Parameter sets and IDR slices land in the
// default case, so a key unit is invalid here. Unlike hevc_key, it accepts slices of higher
// temporal layers.
bool hevc_delta_invalid(ByteView data) {
  if (data.size() < 5 || data.size() > kMaxAccessUnit) {
    return true;
  }
  NalList nals;
  if (!split_annexb(data, nals)) {
    return true;
  }
  std::optional<std::uint8_t> slice_type;
  for (std::size_t i = 0; i < nals.count; ++i) {
    const ByteView nal = nals.units[i];
    const auto h = hevc_header(nal);
    if (!h) {
      return true;
    }
    switch (h->type) {
      case 0:
      case 1:
        if (nal.size() <= 2) {
          return true;
        }
        if (!slice_type) {
          if (!first_slice_segment(nal)) {
            return true;
          }
          slice_type = h->type;
        } else if (h->type != *slice_type || first_slice_segment(nal)) {
          return true;
        }
        break;
      case kHevcAud:
        if (i != 0) {
          return true;
        }
        break;
      case kHevcPrefixSei:
        if (slice_type) {
          return true;
        }
        break;
      case kHevcSuffixSei:
        if (!slice_type) {
          return true;
        }
        break;
      default:
        return true;
    }
  }
  // A unit holding only a delimiter or prefix SEI has no picture, so it is invalid too.
  return !slice_type;
}

// Returns 0 when the sample converts, otherwise the code of the first test that matches. The order
// of the tests is therefore part of the result: moving one changes the code for samples with
// several problems.
std::uint8_t hevc_classify(ByteView configuration, ByteView sample) {
  if (hvcc_to_annexb(configuration, sample)) {
    return 0;
  }
  if (sample.empty()) {
    return 1;
  }
  if (sample.size() < 3 || start_code_at(sample, 0) == 0) {
    return 2;
  }
  const std::vector<std::uint8_t> types = scan_hevc_nal_types(sample);
  const std::vector<std::uint8_t> config_types = scan_hevc_nal_types(configuration);
  const auto lists = [](const std::vector<std::uint8_t>& v, auto pred) {
    return std::any_of(v.begin(), v.end(), pred);
  };
  const auto is = [](std::uint8_t t) { return [t](std::uint8_t x) { return x == t; }; };
  // Types below 32 are slice data, so 9 means that no picture was found.
  if (!lists(types, [](std::uint8_t t) { return t < 32; })) {
    return 9;
  }
  if (lists(types, is(kHevcCra))) {
    return 15;
  }
  // CRA has already returned 15, so type 21 cannot reach this code.
  if (lists(types,
            [](std::uint8_t t) { return t < 32 && t != 0 && t != 1 && t != 19 && t != 20; })) {
    return 16;
  }
  // The SPS: the first type-33 unit after a three-byte start code, running
  // to the next 00 00 01 or to the end.
  const auto find_sps = [](ByteView d) -> ByteView {
    for (std::size_t i = 0; i + 3 < d.size(); ++i) {
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && hevc_type(d[i + 3]) == kHevcSps) {
        std::size_t end = i + 3;
        while (end + 2 < d.size() && !(d[end] == 0 && d[end + 1] == 0 && d[end + 2] == 1)) {
          ++end;
        }
        // The loop stops two bytes short when no start code follows. In a 10-byte view it stops at
        // 8, and the end moves to 10 to keep the tail.
        if (end + 2 >= d.size()) {
          end = d.size();
        }
        return d.subspan(i + 3, end - (i + 3));
      }
    }
    return {};
  };
  // An SPS inside the sample takes precedence over the one in the configuration.
  ByteView sps = find_sps(sample);
  if (sps.empty()) {
    sps = find_sps(configuration);
  }
  const bool idr = lists(types, is(kHevcIdrRadl)) || lists(types, is(kHevcIdrNlp));
  const bool lists_sps = lists(types, is(kHevcSps));
  if (sps.empty()) {
    if (idr) {
      return 3;
    }
    if (types.size() > kMaxNalUnits) {
      return 13;
    }
    return lists_sps ? 11 : 10;
  }
  const auto p = hevc_sps_profile(sps);
  if (!p || p->space != 0 || p->tier != 0 || p->profile != 1) {
    return 5;
  }
  if (p->level > 156) {
    return 8;
  }
  if (types.size() > kMaxNalUnits) {
    return 13;
  }
  if (!idr) {
    return lists_sps ? 11 : 10;
  }
  // VPS and PPS may each come from either the sample or the configuration.
  if ((!lists(types, is(kHevcVps)) && !lists(config_types, is(kHevcVps))) ||
      (!lists(types, is(kHevcPps)) && !lists(config_types, is(kHevcPps)))) {
    return 12;
  }
  if (lists(types, is(0)) || lists(types, is(1))) {
    return 14;
  }
  return 10;
}

}  // namespace ostrel::video_frame
