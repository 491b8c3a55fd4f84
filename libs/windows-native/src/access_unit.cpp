#include "ostrel/windows-native/access_unit.hpp"

#include "ostrel/video-frame/annexb.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"

namespace ostrel::windows_native {

namespace {

using video_frame::Codec;

constexpr std::size_t kMaxUnit = 2 * 1024 * 1024;
constexpr std::size_t kMaxHeader = 131072;

Codec codec_of(bool hevc) {
  return hevc ? Codec::Hevc : Codec::H264;
}

// NAL unit payloads of Annex-B data (any number of units).
bool split_units(ByteView data, std::vector<ByteView>& out) {
  std::size_t pos = video_frame::start_code_at(data, 0);
  if (pos == 0) {
    return false;
  }
  std::size_t begin = pos;
  while (true) {
    std::size_t next = begin;
    std::size_t sc = 0;
    while (next + 3 <= data.size()) {
      sc = video_frame::start_code_at(data, next);
      if (sc != 0) {
        break;
      }
      ++next;
    }
    if (sc == 0) {
      next = data.size();
    }
    const std::size_t end = next;
    if (end > begin) {
      out.push_back(data.subspan(begin, end - begin));
    }
    if (sc == 0) {
      return true;
    }
    begin = next + sc;
  }
}

std::uint8_t nal_type(bool hevc, ByteView nal) {
  return hevc ? static_cast<std::uint8_t>((nal[0] >> 1) & 0x3f)
              : static_cast<std::uint8_t>(nal[0] & 0x1f);
}

bool is_idr(bool hevc, std::uint8_t t) {
  return hevc ? (t == 19 || t == 20) : t == 5;
}

bool is_parameter_set(bool hevc, std::uint8_t t) {
  return hevc ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
}

void append_unit(Bytes& out, ByteView nal) {
  static constexpr std::uint8_t kStart[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStart, kStart + 4);
  out.insert(out.end(), nal.begin(), nal.end());
}

bool holds_idr(bool hevc, ByteView annexb) {
  std::vector<ByteView> units;
  if (!split_units(annexb, units)) {
    return false;
  }
  for (ByteView n : units) {
    if (!n.empty() && is_idr(hevc, nal_type(hevc, n))) {
      return true;
    }
  }
  return false;
}

// A header in Annex-B form: configuration records are unpacked.
std::optional<Bytes> header_annexb(bool hevc, ByteView header) {
  if (header.empty()) {
    return Bytes{};
  }
  if (header[0] == 1) {
    return hevc ? video_frame::hvcc_parameter_sets(header)
                : video_frame::avcc_parameter_sets(header);
  }
  if (video_frame::start_code_at(header, 0) == 0) {
    return std::nullopt;
  }
  return normalize_to_annexb(hevc, header);
}

void patch_sps_bytes(std::uint8_t* profile) {
  // profile, constraint flags, level
  if (profile[0] == 66) {
    profile[1] |= 0x40;
  }
  if (profile[2] > 40) {
    profile[2] = 40;
  }
}

}  // namespace

Bytes normalize_to_annexb(bool hevc, ByteView data) {
  (void)hevc;
  Bytes out;
  std::vector<ByteView> units;
  if (video_frame::start_code_at(data, 0) != 0) {
    if (!split_units(data, units)) {
      return Bytes(data.begin(), data.end());
    }
  } else {
    std::size_t pos = 0;
    while (pos < data.size()) {
      if (data.size() - pos < 4) {
        return Bytes(data.begin(), data.end());
      }
      const std::size_t len = (std::size_t{data[pos]} << 24) | (std::size_t{data[pos + 1]} << 16) |
                              (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
      pos += 4;
      if (len == 0 || len > data.size() - pos) {
        return Bytes(data.begin(), data.end());
      }
      units.push_back(data.subspan(pos, len));
      pos += len;
    }
  }
  out.reserve(data.size() + 4 * units.size());
  for (ByteView n : units) {
    append_unit(out, n);
  }
  return out;
}

void patch_h264_sps(std::span<std::uint8_t> data) {
  if (data.size() >= 12 && data[0] == 1) {
    patch_sps_bytes(&data[1]);
    if ((data[8] & 0x1f) == 7 && data.size() >= 12) {
      patch_sps_bytes(&data[9]);
    }
    return;
  }
  for (std::size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const std::size_t h = i + 3;
      if ((data[h] & 0x1f) == 7 && h + 3 < data.size()) {
        patch_sps_bytes(&data[h + 1]);
      }
      i = h - 1;
    }
  }
}

bool has_inband_parameter_sets(bool hevc, ByteView data) {
  for (std::size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const std::uint8_t t = nal_type(hevc, data.subspan(i + 3));
      if (hevc ? t == 33 : t == 7) {
        return true;
      }
    }
  }
  return false;
}

std::optional<Bytes> assemble_access_unit(bool hevc, ByteView header, ByteView frame) {
  if (access_unit_failure_code(hevc, header, frame) != 0) {
    return std::nullopt;
  }
  const Codec c = codec_of(hevc);
  if (video_frame::extract_parameter_sets(c, frame)) {
    return Bytes(frame.begin(), frame.end());
  }
  if (!holds_idr(hevc, frame)) {
    return Bytes(frame.begin(), frame.end());
  }
  auto h = header_annexb(hevc, header);
  Bytes out = std::move(*h);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

std::uint8_t access_unit_failure_code(bool hevc, ByteView header, ByteView frame) {
  if (frame.empty()) {
    return 1;
  }
  if (video_frame::start_code_at(frame, 0) == 0) {
    return 2;
  }
  if (header.size() > kMaxHeader) {
    return 3;
  }
  if (frame.size() > kMaxUnit) {
    return 4;
  }
  const Codec c = codec_of(hevc);
  if (video_frame::extract_parameter_sets(c, frame) || !holds_idr(hevc, frame)) {
    return 0;
  }
  auto h = header_annexb(hevc, header);
  if (!h) {
    return 5;
  }
  Bytes joined = std::move(*h);
  joined.insert(joined.end(), frame.begin(), frame.end());
  if (joined.size() > kMaxUnit || !video_frame::extract_parameter_sets(c, joined)) {
    const std::uint8_t detail = video_frame::classify_key_failure(c, {}, joined);
    return detail == 0 ? 5 : detail;
  }
  return 0;
}

std::optional<Bytes> strip_parameter_sets(bool hevc, ByteView frame) {
  std::vector<ByteView> units;
  if (!split_units(frame, units)) {
    return std::nullopt;
  }
  Bytes out;
  for (ByteView n : units) {
    if (n.empty()) {
      return std::nullopt;
    }
    const std::uint8_t t = nal_type(hevc, n);
    if (is_idr(hevc, t)) {
      return std::nullopt;
    }
    if (!is_parameter_set(hevc, t)) {
      append_unit(out, n);
    }
  }
  if (out.empty()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace ostrel::windows_native
