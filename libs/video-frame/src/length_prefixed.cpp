/*
 * Converts length-prefixed H.264 and HEVC samples to Annex B and adjusts the constraint bits of
 * H.264 parameter sets. The public converters share convert, which returns a sample that already
 * passes as it is, and otherwise rewrites it and prepends the configuration's sets if needed. The
 * two record parsers turn a decoder configuration into start-code form for that step. The last two
 * functions edit SPS bytes, one in a copy and the other in place.
 */
#include "ostrel/video-frame/length_prefixed.hpp"

#include "hevc_internal.hpp"

namespace ostrel::video_frame {

namespace {

constexpr std::uint8_t kStart[4] = {0, 0, 0, 1};

// A four-byte start code replaces a four-byte length, so a rewritten sample keeps its size.
void append_unit(Bytes& out, ByteView unit) {
  out.insert(out.end(), kStart, kStart + 4);
  out.insert(out.end(), unit.begin(), unit.end());
}

// Does no bounds check: four bytes must be readable at the offset. Widening first keeps a top byte
// of 0x80 or more from shifting into the sign bit of an int.
std::uint32_t be32(ByteView d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

std::uint16_t be16(ByteView d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

bool passes_key(Codec codec, ByteView data) {
  return extract_parameter_sets(codec, data).has_value();
}

bool passes_delta(Codec codec, ByteView data) {
  return !check_delta_unit(codec, data);
}

// Every returned buffer has passed the key or delta check for its codec, so malformed input ends
// in nullopt, not in a partial result.
std::optional<Bytes> convert(Codec codec, ByteView configuration, ByteView sample) {
  if (sample.size() > kMaxAccessUnit || configuration.size() > kMaxConfiguration) {
    return std::nullopt;
  }
  if (passes_key(codec, sample) || passes_delta(codec, sample)) {
    return Bytes(sample.begin(), sample.end());
  }
  Bytes converted;
  if (start_code_at(sample, 0) != 0) {
    converted.assign(sample.begin(), sample.end());
  } else {
    std::size_t pos = 0;
    while (pos < sample.size()) {
      const std::size_t left = sample.size() - pos;
      if (left < 4) {
        return std::nullopt;
      }
      const std::uint32_t len = be32(sample, pos);
      pos += 4;
      // Compares with the bytes left instead of computing pos + len, so a huge length cannot wrap
      // round. A zero length is refused because it would add a start code with no NAL.
      if (len == 0 || len > sample.size() - pos || len > kMaxAccessUnit) {
        return std::nullopt;
      }
      append_unit(converted, sample.subspan(pos, len));
      if (converted.size() > kMaxAccessUnit) {
        return std::nullopt;
      }
      pos += len;
    }
  }
  // A delta needs no parameter sets, so the configuration is parsed only for samples that fail
  // here.
  if (passes_delta(codec, converted)) {
    return converted;
  }
  Bytes joined;
  if (start_code_at(configuration, 0) != 0) {
    joined.assign(configuration.begin(), configuration.end());
  } else {
    auto sets = codec == Codec::H264 ? avcc_parameter_sets(configuration)
                                     : hvcc_parameter_sets(configuration);
    if (!sets) {
      return std::nullopt;
    }
    joined = std::move(*sets);
  }
  // The sets must come before the slices, since hevc_key refuses a slice seen before its PPS.
  joined.insert(joined.end(), converted.begin(), converted.end());
  if (joined.size() > kMaxAccessUnit || !passes_key(codec, joined)) {
    return std::nullopt;
  }
  return joined;
}

}  // namespace

std::optional<Bytes> length_prefixed_to_annexb(Codec codec, ByteView configuration,
                                               ByteView sample) {
  return convert(codec, configuration, sample);
}

std::optional<Bytes> avcc_to_annexb(ByteView configuration, ByteView sample) {
  return convert(Codec::H264, configuration, sample);
}

std::optional<Bytes> hvcc_to_annexb(ByteView configuration, ByteView sample) {
  return convert(Codec::Hevc, configuration, sample);
}

std::optional<Bytes> avcc_parameter_sets(ByteView r) {
  // Byte 4 must announce four-byte lengths, the only size convert reads, and byte 5 exactly one
  // SPS.
  if (r.size() < 7 || r[0] != 1 || r[4] != 0xff || r[5] != 0xe1) {
    return std::nullopt;
  }
  // Seven bytes hold no SPS length yet: the length is read only once it is there.
  if (r.size() < 8) {
    return std::nullopt;
  }
  std::size_t pos = 6;
  const std::size_t sps_len = be16(r, pos);
  pos += 2;
  // The SPS must exceed three bytes because the next check reads sps[1] to sps[3] against the
  // profile, constraint and level bytes of the record.
  if (sps_len <= 3 || sps_len > r.size() - pos) {
    return std::nullopt;
  }
  const ByteView sps = r.subspan(pos, sps_len);
  if ((sps[0] & 0x1f) != 7 || sps[1] != r[1] || sps[2] != r[2] || sps[3] != r[3]) {
    return std::nullopt;
  }
  pos += sps_len;
  if (r.size() - pos < 3 || r[pos] != 1) {
    return std::nullopt;
  }
  const std::size_t pps_len = be16(r, pos + 1);
  pos += 3;
  if (pps_len == 0 || pps_len > r.size() - pos) {
    return std::nullopt;
  }
  const ByteView pps = r.subspan(pos, pps_len);
  // The PPS must end exactly at the end of the record, so trailing bytes refuse it.
  if ((pps[0] & 0x1f) != 8 || pos + pps_len != r.size()) {
    return std::nullopt;
  }
  Bytes out;
  append_unit(out, sps);
  append_unit(out, pps);
  return out;
}

// Walks every array but keeps only the first VPS, SPS and PPS. Later duplicates and other types
// are still bounds-checked and must match their array's type. pos never passes r.size(), which
// keeps the unsigned subtractions from wrapping.
std::optional<Bytes> hvcc_parameter_sets(ByteView r) {
  if (r.size() <= 22 || r[0] != 1 || (r[21] & 3) != 3) {
    return std::nullopt;
  }
  const std::size_t arrays = r[22];
  std::size_t pos = 23;
  std::optional<ByteView> vps, sps, pps;
  for (std::size_t a = 0; a < arrays; ++a) {
    if (r.size() - pos < 3) {
      return std::nullopt;
    }
    const std::uint8_t type = r[pos] & 0x3f;
    const std::size_t count = be16(r, pos + 1);
    pos += 3;
    for (std::size_t u = 0; u < count; ++u) {
      if (r.size() - pos < 2) {
        return std::nullopt;
      }
      const std::size_t len = be16(r, pos);
      pos += 2;
      if (len == 0 || len > r.size() - pos) {
        return std::nullopt;
      }
      const ByteView unit = r.subspan(pos, len);
      pos += len;
      if (hevc_type(unit[0]) != type) {
        return std::nullopt;
      }
      if (type == kHevcVps && !vps) {
        vps = unit;
      } else if (type == kHevcSps && !sps) {
        sps = unit;
      } else if (type == kHevcPps && !pps) {
        pps = unit;
      }
    }
  }
  if (pos != r.size() || !vps || !sps || !pps) {
    return std::nullopt;
  }
  // Emits VPS, SPS, PPS whatever the order of the arrays, because hevc_key accepts only that
  // order.
  Bytes out;
  append_unit(out, *vps);
  append_unit(out, *sps);
  append_unit(out, *pps);
  return out;
}

// Looks at the first SPS whose start code lies within the first 512 bytes, and decides on that one
// alone. Nullopt also means that nothing needed changing, so the caller keeps its own data then.
// Profile 100 with constraints 0x00 and level 42 becomes 0x0c and 40; profile 66 with 0x80 and
// level 31 becomes 0xc0 and 31.
std::optional<Bytes> patch_sps_constraints(ByteView data) {
  const std::size_t limit = std::min<std::size_t>(data.size(), 512);
  for (std::size_t i = 0; i + 3 < limit; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0x1f) != 7) {
      continue;
    }
    const std::size_t profile_at = i + 4;
    if (profile_at + 2 >= data.size()) {
      return std::nullopt;
    }
    const std::uint8_t profile = data[profile_at];
    std::uint8_t constraints = data[profile_at + 1];
    std::uint8_t level = data[profile_at + 2];
    if (profile == 66) {
      constraints |= 0x40;
    } else if (profile == 100) {
      constraints |= 0x0c;
    } else {
      return std::nullopt;
    }
    if (level >= 41 && level <= 52) {
      level = 40;
    }
    // Only these two bytes can change: decide before copying the unit.
    if (constraints == data[profile_at + 1] && level == data[profile_at + 2]) {
      return std::nullopt;
    }
    Bytes out(data.begin(), data.end());
    out[profile_at + 1] = constraints;
    out[profile_at + 2] = level;
    return out;
  }
  return std::nullopt;
}

// Handles either a configuration record or Annex B data, in place and without resizing. Other
// profiles are left alone.
void mark_constrained_high(std::span<std::uint8_t> d) {
  if (d.size() > 8 && d[0] == 1 && d[1] == 100) {
    d[2] |= 0x0c;
    // In a record the SPS starts at byte 8, after its two-byte length. Its constraint byte must
    // change with d[2], because avcc_parameter_sets refuses a record where the two differ.
    if (d.size() > 10 && (d[8] & 0x1f) == 7 && d[9] == 100) {
      d[10] |= 0x0c;
    }
    return;
  }
  // No early exit: each matching SPS is marked. A four-byte start code matches through its last
  // three bytes.
  for (std::size_t i = 0; i + 5 < d.size(); ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1f) == 7 && d[i + 4] == 100) {
      d[i + 5] |= 0x0c;
    }
  }
}

}  // namespace ostrel::video_frame
