#include "ostrel/rtc/media/packetizer.hpp"

#include <algorithm>

namespace ostrel::rtc::media {

namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

// H.264 types
constexpr std::uint8_t kStapA = 24, kFuA = 28;
// H.265 types
constexpr std::uint8_t kAp = 48, kFu = 49;

std::size_t header_size(VideoCodecKind c) {
  return c == VideoCodecKind::H264 ? 1 : 2;
}

std::uint8_t nal_type(VideoCodecKind c, std::span<const std::uint8_t> nal) {
  return c == VideoCodecKind::H264 ? (nal[0] & 0x1f) : ((nal[0] >> 1) & 0x3f);
}

void append_nal(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), nal.begin(), nal.end());
}

}  // namespace

std::string_view display_text(PayloadError e) {
  switch (e) {
    case PayloadError::Empty:
      return "no NAL unit";
    case PayloadError::Malformed:
      return "malformed video payload";
    case PayloadError::Unsupported:
      return "unsupported video payload type";
    case PayloadError::Fragment:
      return "incomplete fragmented NAL unit";
  }
  return "video payload error";
}

std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> au) {
  std::vector<std::span<const std::uint8_t>> nals;
  const std::size_t n = au.size();
  std::size_t i = 0;
  std::size_t start = SIZE_MAX;
  auto close = [&](std::size_t end) {
    if (start != SIZE_MAX) {
      // Trailing zero bytes belong to the next start code.
      while (end > start && au[end - 1] == 0) {
        --end;
      }
      if (end > start) {
        nals.push_back(au.subspan(start, end - start));
      }
    }
  };
  while (i + 2 < n) {
    if (au[i + 2] > 1) {
      i += 3;
    } else if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      close(i);
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  close(n);
  return nals;
}

expected<std::vector<std::vector<std::uint8_t>>, PayloadError> packetize(
    VideoCodecKind codec, std::span<const std::uint8_t> au, std::size_t max_payload) {
  max_payload = std::max<std::size_t>(max_payload, 16);
  const std::size_t hs = header_size(codec);
  std::vector<std::vector<std::uint8_t>> out;
  auto nals = split_annexb(au);
  nals.erase(
      std::remove_if(nals.begin(), nals.end(), [&](const auto& n) { return n.size() <= hs; }),
      nals.end());
  if (nals.empty()) {
    return make_unexpected(PayloadError::Empty);
  }
  std::size_t i = 0;
  while (i < nals.size()) {
    const auto nal = nals[i];
    if (nal.size() > max_payload) {
      // Fragment.
      const std::uint8_t type = nal_type(codec, nal);
      std::size_t pos = hs;
      const std::size_t room = max_payload - hs - 1;
      const std::size_t left = nal.size() - hs;
      const std::size_t count = (left + room - 1) / room;
      const std::size_t each = (left + count - 1) / count;  // even fragments
      bool first = true;
      while (pos < nal.size()) {
        const std::size_t take = std::min(each, nal.size() - pos);
        std::vector<std::uint8_t> p;
        p.reserve(hs + 1 + take);
        const bool last = pos + take == nal.size();
        if (codec == VideoCodecKind::H264) {
          p.push_back(static_cast<std::uint8_t>((nal[0] & 0xe0) | kFuA));
          p.push_back(static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
        } else {
          p.push_back(static_cast<std::uint8_t>((nal[0] & 0x81) | (kFu << 1)));
          p.push_back(nal[1]);
          p.push_back(static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
        }
        p.insert(p.end(), nal.begin() + static_cast<std::ptrdiff_t>(pos),
                 nal.begin() + static_cast<std::ptrdiff_t>(pos + take));
        out.push_back(std::move(p));
        pos += take;
        first = false;
      }
      ++i;
      continue;
    }
    // Aggregate as many following NAL units as fit.
    std::size_t j = i;
    std::size_t size = hs;
    while (j < nals.size() && nals[j].size() <= max_payload &&
           size + 2 + nals[j].size() <= max_payload) {
      size += 2 + nals[j].size();
      ++j;
    }
    if (j - i < 2) {
      out.emplace_back(nal.begin(), nal.end());
      ++i;
      continue;
    }
    std::vector<std::uint8_t> p;
    p.reserve(size);
    if (codec == VideoCodecKind::H264) {
      std::uint8_t nri = 0;
      for (std::size_t k = i; k < j; ++k) {
        nri = std::max<std::uint8_t>(nri, nals[k][0] & 0x60);
      }
      p.push_back(static_cast<std::uint8_t>(nri | kStapA));
    } else {
      std::uint8_t tid = 7;
      for (std::size_t k = i; k < j; ++k) {
        tid = std::min<std::uint8_t>(tid, nals[k][1] & 7);
      }
      p.push_back(static_cast<std::uint8_t>(kAp << 1));
      p.push_back(std::max<std::uint8_t>(tid, 1));
    }
    for (std::size_t k = i; k < j; ++k) {
      p.push_back(static_cast<std::uint8_t>(nals[k].size() >> 8));
      p.push_back(static_cast<std::uint8_t>(nals[k].size()));
      p.insert(p.end(), nals[k].begin(), nals[k].end());
    }
    out.push_back(std::move(p));
    i = j;
  }
  return out;
}

expected<void, PayloadError> depacketize(VideoCodecKind codec,
                                         std::span<const std::span<const std::uint8_t>> payloads,
                                         std::vector<std::uint8_t>& out) {
  const std::size_t hs = header_size(codec);
  const std::uint8_t agg = codec == VideoCodecKind::H264 ? kStapA : kAp;
  const std::uint8_t fu = codec == VideoCodecKind::H264 ? kFuA : kFu;
  const std::size_t start_size = out.size();
  bool in_fragment = false;
  for (const auto& p : payloads) {
    if (p.size() < hs) {
      return make_unexpected(PayloadError::Malformed);
    }
    const std::uint8_t type = nal_type(codec, p);
    if (codec == VideoCodecKind::H264 && (p[0] & 0x80)) {
      return make_unexpected(PayloadError::Malformed);  // forbidden bit
    }
    if (type == fu) {
      if (p.size() < hs + 2) {
        return make_unexpected(PayloadError::Malformed);
      }
      const std::uint8_t fh = p[hs];
      const bool s = (fh & 0x80) != 0;
      const bool e = (fh & 0x40) != 0;
      const std::uint8_t inner = codec == VideoCodecKind::H264 ? (fh & 0x1f) : (fh & 0x3f);
      if (s) {
        if (in_fragment) {
          return make_unexpected(PayloadError::Fragment);
        }
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        if (codec == VideoCodecKind::H264) {
          out.push_back(static_cast<std::uint8_t>((p[0] & 0xe0) | inner));
        } else {
          out.push_back(static_cast<std::uint8_t>((p[0] & 0x81) | (inner << 1)));
          out.push_back(p[1]);
        }
        in_fragment = true;
      } else if (!in_fragment) {
        return make_unexpected(PayloadError::Fragment);
      }
      out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(hs + 1), p.end());
      if (e) {
        in_fragment = false;
      }
      continue;
    }
    if (in_fragment) {
      return make_unexpected(PayloadError::Fragment);
    }
    if (type == agg) {
      std::size_t pos = hs;
      if (pos >= p.size()) {
        return make_unexpected(PayloadError::Malformed);
      }
      while (pos < p.size()) {
        if (pos + 2 > p.size()) {
          return make_unexpected(PayloadError::Malformed);
        }
        const std::size_t n = (static_cast<std::size_t>(p[pos]) << 8) | p[pos + 1];
        pos += 2;
        if (n < hs || pos + n > p.size()) {
          return make_unexpected(PayloadError::Malformed);
        }
        append_nal(out, p.subspan(pos, n));
        pos += n;
      }
      continue;
    }
    const bool supported = codec == VideoCodecKind::H264 ? (type >= 1 && type <= 23) : (type < 48);
    if (!supported) {
      return make_unexpected(PayloadError::Unsupported);
    }
    append_nal(out, p);
  }
  if (in_fragment) {
    return make_unexpected(PayloadError::Fragment);
  }
  if (out.size() == start_size) {
    return make_unexpected(PayloadError::Empty);
  }
  return {};
}

bool begins_nal_unit(VideoCodecKind codec, std::span<const std::uint8_t> p) {
  const std::size_t hs = header_size(codec);
  if (p.size() < hs) {
    return false;
  }
  const std::uint8_t fu = codec == VideoCodecKind::H264 ? kFuA : kFu;
  if (nal_type(codec, p) == fu) {
    return p.size() > hs && (p[hs] & 0x80) != 0;
  }
  return true;
}

bool is_key_payload(VideoCodecKind codec, std::span<const std::uint8_t> p) {
  const std::size_t hs = header_size(codec);
  if (p.size() < hs + 1) {
    return false;
  }
  auto key_type = [&](std::uint8_t t) {
    return codec == VideoCodecKind::H264 ? (t == 5 || t == 7 || t == 8)
                                         : ((t >= 16 && t <= 23) || (t >= 32 && t <= 34));
  };
  const std::uint8_t type = nal_type(codec, p);
  if (type == (codec == VideoCodecKind::H264 ? kFuA : kFu)) {
    return key_type(codec == VideoCodecKind::H264 ? (p[hs] & 0x1f) : (p[hs] & 0x3f));
  }
  if (type == (codec == VideoCodecKind::H264 ? kStapA : kAp)) {
    std::size_t pos = hs;
    while (pos + 2 + hs <= p.size()) {
      const std::size_t n = (static_cast<std::size_t>(p[pos]) << 8) | p[pos + 1];
      if (n < hs || pos + 2 + n > p.size()) {
        return false;
      }
      if (key_type(nal_type(codec, p.subspan(pos + 2, n)))) {
        return true;
      }
      pos += 2 + n;
    }
    return false;
  }
  return key_type(type);
}

}  // namespace ostrel::rtc::media
