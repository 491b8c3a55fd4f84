#include "ostrel/rtc/media/rtp.hpp"

#include <algorithm>

namespace ostrel::rtc::media {

namespace {

std::uint16_t rd16(std::span<const std::uint8_t> d, std::size_t o) {
  return static_cast<std::uint16_t>((d[o] << 8) | d[o + 1]);
}
std::uint32_t rd24(std::span<const std::uint8_t> d, std::size_t o) {
  return (static_cast<std::uint32_t>(d[o]) << 16) | (static_cast<std::uint32_t>(d[o + 1]) << 8) |
         d[o + 2];
}
std::uint32_t rd32(std::span<const std::uint8_t> d, std::size_t o) {
  return (static_cast<std::uint32_t>(d[o]) << 24) | rd24(d, o + 1);
}
void wr8(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(static_cast<std::uint8_t>(v));
}
void wr16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  wr8(o, v >> 8);
  wr8(o, v);
}
void wr24(std::vector<std::uint8_t>& o, std::uint32_t v) {
  wr8(o, v >> 16);
  wr16(o, v);
}
void wr32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  wr16(o, v >> 16);
  wr16(o, v);
}

}  // namespace

std::string_view display_text(PacketError e) {
  switch (e) {
    case PacketError::Truncated:
      return "packet truncated";
    case PacketError::BadVersion:
      return "bad RTP version";
    case PacketError::BadPadding:
      return "bad RTP padding";
    case PacketError::BadExtension:
      return "bad RTP header extension";
  }
  return "packet error";
}

std::optional<std::span<const std::uint8_t>> RtpView::extension(std::uint8_t id) const {
  for (const auto& e : extensions) {
    if (e.id == id) {
      return e.data;
    }
  }
  return std::nullopt;
}

expected<RtpView, PacketError> read_rtp(std::span<const std::uint8_t> d) {
  if (d.size() < 12) {
    return make_unexpected(PacketError::Truncated);
  }
  if ((d[0] >> 6) != 2) {
    return make_unexpected(PacketError::BadVersion);
  }
  RtpView v;
  const bool padding = (d[0] & 0x20) != 0;
  const bool ext = (d[0] & 0x10) != 0;
  v.csrc_count = d[0] & 0x0f;
  v.marker = (d[1] & 0x80) != 0;
  v.payload_type = d[1] & 0x7f;
  v.sequence = rd16(d, 2);
  v.timestamp = rd32(d, 4);
  v.ssrc = rd32(d, 8);
  std::size_t pos = 12 + 4u * v.csrc_count;
  if (pos > d.size()) {
    return make_unexpected(PacketError::Truncated);
  }
  if (ext) {
    if (pos + 4 > d.size()) {
      return make_unexpected(PacketError::Truncated);
    }
    const std::uint16_t profile = rd16(d, pos);
    const std::size_t len = 4u * rd16(d, pos + 2);
    pos += 4;
    if (pos + len > d.size()) {
      return make_unexpected(PacketError::Truncated);
    }
    const auto block = d.subspan(pos, len);
    pos += len;
    std::size_t i = 0;
    if (profile == 0xBEDE) {
      while (i < block.size()) {
        const std::uint8_t id = block[i] >> 4;
        if (id == 0) {  // padding byte
          ++i;
          continue;
        }
        if (id == 15) {  // reserved: stop reading
          break;
        }
        const std::size_t n = (block[i] & 0x0f) + 1u;
        if (i + 1 + n > block.size()) {
          return make_unexpected(PacketError::BadExtension);
        }
        v.extensions.push_back({id, block.subspan(i + 1, n)});
        i += 1 + n;
      }
    } else if ((profile & 0xfff0) == 0x1000) {
      while (i < block.size()) {
        const std::uint8_t id = block[i];
        if (id == 0) {
          ++i;
          continue;
        }
        if (i + 2 > block.size()) {
          return make_unexpected(PacketError::BadExtension);
        }
        const std::size_t n = block[i + 1];
        if (i + 2 + n > block.size()) {
          return make_unexpected(PacketError::BadExtension);
        }
        v.extensions.push_back({id, block.subspan(i + 2, n)});
        i += 2 + n;
      }
    }
  }
  std::size_t end = d.size();
  if (padding) {
    const std::size_t n = d.back();
    if (n == 0 || pos + n > end) {
      return make_unexpected(PacketError::BadPadding);
    }
    end -= n;
    v.padding = n;
  }
  v.payload = d.subspan(pos, end - pos);
  return v;
}

void write_rtp(const RtpHeader& h, std::span<const std::uint8_t> payload,
               std::vector<std::uint8_t>& out, std::uint8_t padding) {
  const bool ext = !h.extensions.empty();
  wr8(out, 0x80 | (padding ? 0x20 : 0) | (ext ? 0x10 : 0));
  wr8(out, (h.marker ? 0x80 : 0) | (h.payload_type & 0x7f));
  wr16(out, h.sequence);
  wr32(out, h.timestamp);
  wr32(out, h.ssrc);
  if (ext) {
    std::size_t len = 0;
    for (const auto& [id, data] : h.extensions) {
      len += 1 + data.size();
    }
    const std::size_t words = (len + 3) / 4;
    wr16(out, 0xBEDE);
    wr16(out, static_cast<std::uint32_t>(words));
    for (const auto& [id, data] : h.extensions) {
      wr8(out, static_cast<std::uint32_t>(id << 4) | static_cast<std::uint32_t>(data.size() - 1));
      out.insert(out.end(), data.begin(), data.end());
    }
    out.insert(out.end(), words * 4 - len, 0);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  if (padding) {
    out.insert(out.end(), padding - 1u, 0);
    wr8(out, padding);
  }
}

std::optional<std::size_t> extension_offset(std::span<const std::uint8_t> packet, std::uint8_t id) {
  auto v = read_rtp(packet);
  if (!v) {
    return std::nullopt;
  }
  auto e = v->extension(id);
  if (!e) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(e->data() - packet.data());
}

bool is_rtcp(std::span<const std::uint8_t> d) {
  return d.size() >= 2 && d[1] >= 192 && d[1] <= 223;
}

std::int64_t SequenceUnwrapper::unwrap(std::uint16_t s) {
  if (!last_) {
    last_ = s;
    return s;
  }
  const auto prev = static_cast<std::uint16_t>(*last_);
  const auto diff = static_cast<std::int16_t>(static_cast<std::uint16_t>(s - prev));
  const std::int64_t v = *last_ + diff;
  if (v > *last_) {
    last_ = v;
  }
  return v;
}

// ---- RTCP -----------------------------------------------------------------

namespace {

constexpr std::uint8_t kSr = 200, kRr = 201, kSdes = 202, kBye = 203, kRtpfb = 205, kPsfb = 206;

expected<ReportBlock, PacketError> read_block(std::span<const std::uint8_t> d, std::size_t o) {
  ReportBlock b;
  b.ssrc = rd32(d, o);
  b.fraction_lost = d[o + 4];
  std::uint32_t lost = rd24(d, o + 5);
  b.cumulative_lost = (lost & 0x800000) ? static_cast<std::int32_t>(lost) - 0x1000000
                                        : static_cast<std::int32_t>(lost);
  b.highest_sequence = rd32(d, o + 8);
  b.jitter = rd32(d, o + 12);
  b.last_sr = rd32(d, o + 16);
  b.delay_since_last_sr = rd32(d, o + 20);
  return b;
}

void write_block(const ReportBlock& b, std::vector<std::uint8_t>& o) {
  wr32(o, b.ssrc);
  wr8(o, b.fraction_lost);
  const std::int32_t lost = std::clamp(b.cumulative_lost, -0x800000, 0x7fffff);
  wr24(o, static_cast<std::uint32_t>(lost) & 0xffffff);
  wr32(o, b.highest_sequence);
  wr32(o, b.jitter);
  wr32(o, b.last_sr);
  wr32(o, b.delay_since_last_sr);
}

expected<rtcp::TransportFeedback, PacketError> read_twcc(std::span<const std::uint8_t> b) {
  // b: from the sender SSRC on, up to the end of this packet.
  if (b.size() < 16) {
    return make_unexpected(PacketError::Truncated);
  }
  rtcp::TransportFeedback f;
  f.sender_ssrc = rd32(b, 0);
  f.media_ssrc = rd32(b, 4);
  f.base_sequence = rd16(b, 8);
  const std::size_t count = rd16(b, 10);
  std::uint32_t ref = rd24(b, 12);
  f.reference_time = (ref & 0x800000) ? static_cast<std::int32_t>(ref) - 0x1000000
                                      : static_cast<std::int32_t>(ref);
  f.feedback_count = b[15];
  std::vector<std::uint8_t> symbols;
  symbols.reserve(count);
  std::size_t pos = 16;
  while (symbols.size() < count) {
    if (pos + 2 > b.size()) {
      return make_unexpected(PacketError::Truncated);
    }
    const std::uint16_t chunk = rd16(b, pos);
    pos += 2;
    if ((chunk & 0x8000) == 0) {
      const std::uint8_t sym = (chunk >> 13) & 3;
      const std::size_t run = chunk & 0x1fff;
      for (std::size_t i = 0; i < run && symbols.size() < count; ++i) {
        symbols.push_back(sym);
      }
    } else if ((chunk & 0x4000) == 0) {
      for (int i = 13; i >= 0 && symbols.size() < count; --i) {
        symbols.push_back((chunk >> i) & 1);
      }
    } else {
      for (int i = 12; i >= 0 && symbols.size() < count; i -= 2) {
        symbols.push_back((chunk >> i) & 3);
      }
    }
  }
  f.deltas.reserve(count);
  for (std::uint8_t s : symbols) {
    if (s == 0) {
      f.deltas.emplace_back(std::nullopt);
    } else if (s == 1) {
      if (pos + 1 > b.size()) {
        return make_unexpected(PacketError::Truncated);
      }
      f.deltas.emplace_back(b[pos]);
      pos += 1;
    } else if (s == 2) {
      if (pos + 2 > b.size()) {
        return make_unexpected(PacketError::Truncated);
      }
      f.deltas.emplace_back(static_cast<std::int16_t>(rd16(b, pos)));
      pos += 2;
    } else {
      return make_unexpected(PacketError::Truncated);
    }
  }
  return f;
}

void header(std::vector<std::uint8_t>& o, std::uint8_t count, std::uint8_t type) {
  wr8(o, 0x80 | (count & 0x1f));
  wr8(o, type);
  wr16(o, 0);  // length, set by finish()
}
void finish(std::vector<std::uint8_t>& o, std::size_t start) {
  while ((o.size() - start) % 4 != 0) {
    o.push_back(0);
  }
  const std::size_t words = (o.size() - start) / 4 - 1;
  o[start + 2] = static_cast<std::uint8_t>(words >> 8);
  o[start + 3] = static_cast<std::uint8_t>(words);
}

}  // namespace

expected<std::vector<RtcpPacket>, PacketError> read_rtcp(std::span<const std::uint8_t> d) {
  std::vector<RtcpPacket> out;
  std::size_t pos = 0;
  if (d.size() < 4) {
    return make_unexpected(PacketError::Truncated);
  }
  while (pos < d.size()) {
    if (pos + 4 > d.size()) {
      return make_unexpected(PacketError::Truncated);
    }
    if ((d[pos] >> 6) != 2) {
      return make_unexpected(PacketError::BadVersion);
    }
    const std::uint8_t count = d[pos] & 0x1f;
    const bool padded = (d[pos] & 0x20) != 0;
    const std::uint8_t type = d[pos + 1];
    const std::size_t len = 4u * (rd16(d, pos + 2) + 1u);
    if (pos + len > d.size()) {
      return make_unexpected(PacketError::Truncated);
    }
    auto p = d.subspan(pos, len);
    if (padded) {
      const std::size_t n = p.back();
      if (n == 0 || n + 4 > p.size()) {
        return make_unexpected(PacketError::BadPadding);
      }
      p = p.first(p.size() - n);
    }
    pos += len;
    const auto body = p.subspan(4);
    switch (type) {
      case kSr:
      case kRr: {
        const std::size_t fixed = type == kSr ? 24 : 4;
        if (body.size() < fixed + 24u * count) {
          return make_unexpected(PacketError::Truncated);
        }
        std::vector<ReportBlock> blocks;
        for (std::size_t i = 0; i < count; ++i) {
          blocks.push_back(*read_block(body, fixed + 24 * i));
        }
        if (type == kSr) {
          rtcp::SenderReport sr;
          sr.ssrc = rd32(body, 0);
          sr.ntp = (static_cast<std::uint64_t>(rd32(body, 4)) << 32) | rd32(body, 8);
          sr.rtp_timestamp = rd32(body, 12);
          sr.packets = rd32(body, 16);
          sr.octets = rd32(body, 20);
          sr.reports = std::move(blocks);
          out.emplace_back(std::move(sr));
        } else {
          out.emplace_back(rtcp::ReceiverReport{rd32(body, 0), std::move(blocks)});
        }
        break;
      }
      case kSdes: {
        rtcp::Sdes s;
        std::size_t i = 0;
        for (std::size_t c = 0; c < count; ++c) {
          if (i + 4 > body.size()) {
            return make_unexpected(PacketError::Truncated);
          }
          const std::uint32_t ssrc = rd32(body, i);
          i += 4;
          std::string cname;
          while (true) {
            if (i >= body.size()) {
              return make_unexpected(PacketError::Truncated);
            }
            const std::uint8_t item = body[i];
            if (item == 0) {
              ++i;
              break;
            }
            if (i + 2 > body.size() || i + 2 + body[i + 1] > body.size()) {
              return make_unexpected(PacketError::Truncated);
            }
            if (item == 1) {
              cname.assign(reinterpret_cast<const char*>(body.data() + i + 2), body[i + 1]);
            }
            i += 2u + body[i + 1];
          }
          i = (i + 3) & ~std::size_t{3};
          s.cnames.emplace_back(ssrc, std::move(cname));
        }
        out.emplace_back(std::move(s));
        break;
      }
      case kBye: {
        if (body.size() < 4u * count) {
          return make_unexpected(PacketError::Truncated);
        }
        rtcp::Bye b;
        for (std::size_t i = 0; i < count; ++i) {
          b.ssrcs.push_back(rd32(body, 4 * i));
        }
        out.emplace_back(std::move(b));
        break;
      }
      case kRtpfb: {
        if (body.size() < 8) {
          return make_unexpected(PacketError::Truncated);
        }
        if (count == 1) {
          rtcp::Nack n{rd32(body, 0), rd32(body, 4), {}};
          for (std::size_t i = 8; i + 4 <= body.size(); i += 4) {
            const std::uint16_t pid = rd16(body, i);
            const std::uint16_t blp = rd16(body, i + 2);
            n.sequences.push_back(pid);
            for (int b = 0; b < 16; ++b) {
              if (blp & (1u << b)) {
                n.sequences.push_back(static_cast<std::uint16_t>(pid + b + 1));
              }
            }
          }
          out.emplace_back(std::move(n));
        } else if (count == 15) {
          auto f = read_twcc(body);
          if (!f) {
            return make_unexpected(f.error());
          }
          out.emplace_back(std::move(*f));
        }
        break;
      }
      case kPsfb: {
        if (body.size() < 8) {
          return make_unexpected(PacketError::Truncated);
        }
        if (count == 1) {
          out.emplace_back(rtcp::Pli{rd32(body, 0), rd32(body, 4)});
        } else if (count == 4) {
          rtcp::Fir f{rd32(body, 0), {}};
          for (std::size_t i = 8; i + 8 <= body.size(); i += 8) {
            f.entries.emplace_back(rd32(body, i), body[i + 4]);
          }
          out.emplace_back(std::move(f));
        } else if (count == 15 && body.size() >= 16 && rd32(body, 8) == 0x52454D42) {  // "REMB"
          rtcp::Remb r;
          r.sender_ssrc = rd32(body, 0);
          const std::size_t n = body[12];
          const std::uint8_t exp = body[13] >> 2;
          const std::uint64_t mantissa = ((body[13] & 3u) << 16) | rd16(body, 14);
          r.bitrate = exp >= 46 ? UINT64_MAX : mantissa << exp;
          if (body.size() < 16 + 4 * n) {
            return make_unexpected(PacketError::Truncated);
          }
          for (std::size_t i = 0; i < n; ++i) {
            r.ssrcs.push_back(rd32(body, 16 + 4 * i));
          }
          out.emplace_back(std::move(r));
        }
        break;
      }
      default:
        break;
    }
  }
  return out;
}

void write_rtcp(const RtcpPacket& packet, std::vector<std::uint8_t>& o) {
  const std::size_t start = o.size();
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, rtcp::SenderReport>) {
          header(o, static_cast<std::uint8_t>(std::min<std::size_t>(p.reports.size(), 31)), kSr);
          wr32(o, p.ssrc);
          wr32(o, static_cast<std::uint32_t>(p.ntp >> 32));
          wr32(o, static_cast<std::uint32_t>(p.ntp));
          wr32(o, p.rtp_timestamp);
          wr32(o, p.packets);
          wr32(o, p.octets);
          for (std::size_t i = 0; i < p.reports.size() && i < 31; ++i) {
            write_block(p.reports[i], o);
          }
        } else if constexpr (std::is_same_v<T, rtcp::ReceiverReport>) {
          header(o, static_cast<std::uint8_t>(std::min<std::size_t>(p.reports.size(), 31)), kRr);
          wr32(o, p.ssrc);
          for (std::size_t i = 0; i < p.reports.size() && i < 31; ++i) {
            write_block(p.reports[i], o);
          }
        } else if constexpr (std::is_same_v<T, rtcp::Sdes>) {
          header(o, static_cast<std::uint8_t>(std::min<std::size_t>(p.cnames.size(), 31)), kSdes);
          for (std::size_t i = 0; i < p.cnames.size() && i < 31; ++i) {
            const auto& [ssrc, cname] = p.cnames[i];
            const std::size_t chunk = o.size();
            wr32(o, ssrc);
            wr8(o, 1);
            const std::size_t n = std::min<std::size_t>(cname.size(), 255);
            wr8(o, static_cast<std::uint32_t>(n));
            o.insert(o.end(), cname.begin(), cname.begin() + static_cast<std::ptrdiff_t>(n));
            wr8(o, 0);
            while ((o.size() - chunk) % 4 != 0) {
              wr8(o, 0);
            }
          }
        } else if constexpr (std::is_same_v<T, rtcp::Bye>) {
          header(o, static_cast<std::uint8_t>(std::min<std::size_t>(p.ssrcs.size(), 31)), kBye);
          for (std::size_t i = 0; i < p.ssrcs.size() && i < 31; ++i) {
            wr32(o, p.ssrcs[i]);
          }
        } else if constexpr (std::is_same_v<T, rtcp::Nack>) {
          header(o, 1, kRtpfb);
          wr32(o, p.sender_ssrc);
          wr32(o, p.media_ssrc);
          std::size_t i = 0;
          while (i < p.sequences.size()) {
            const std::uint16_t pid = p.sequences[i++];
            std::uint16_t blp = 0;
            while (i < p.sequences.size()) {
              const auto d = static_cast<std::uint16_t>(p.sequences[i] - pid);
              if (d < 1 || d > 16) {
                break;
              }
              blp |= static_cast<std::uint16_t>(1u << (d - 1));
              ++i;
            }
            wr16(o, pid);
            wr16(o, blp);
          }
        } else if constexpr (std::is_same_v<T, rtcp::Pli>) {
          header(o, 1, kPsfb);
          wr32(o, p.sender_ssrc);
          wr32(o, p.media_ssrc);
        } else if constexpr (std::is_same_v<T, rtcp::Fir>) {
          header(o, 4, kPsfb);
          wr32(o, p.sender_ssrc);
          wr32(o, 0);
          for (const auto& [ssrc, seq] : p.entries) {
            wr32(o, ssrc);
            wr32(o, static_cast<std::uint32_t>(seq) << 24);
          }
        } else if constexpr (std::is_same_v<T, rtcp::TransportFeedback>) {
          header(o, 15, kRtpfb);
          wr32(o, p.sender_ssrc);
          wr32(o, p.media_ssrc);
          wr16(o, p.base_sequence);
          wr16(o, static_cast<std::uint32_t>(p.deltas.size()));
          wr24(o, static_cast<std::uint32_t>(p.reference_time) & 0xffffff);
          wr8(o, p.feedback_count);
          auto symbol = [](const std::optional<std::int32_t>& d) -> std::uint16_t {
            if (!d) {
              return 0;
            }
            return (*d >= 0 && *d <= 255) ? 1 : 2;
          };
          // Two-bit status vector chunks, seven symbols each.
          for (std::size_t i = 0; i < p.deltas.size(); i += 7) {
            std::uint16_t chunk = 0xC000;
            for (std::size_t k = 0; k < 7; ++k) {
              const std::uint16_t s = i + k < p.deltas.size() ? symbol(p.deltas[i + k]) : 0;
              chunk |= static_cast<std::uint16_t>(s << (12 - 2 * k));
            }
            wr16(o, chunk);
          }
          for (const auto& d : p.deltas) {
            if (!d) {
              continue;
            }
            if (*d >= 0 && *d <= 255) {
              wr8(o, static_cast<std::uint32_t>(*d));
            } else {
              const auto v = static_cast<std::int16_t>(std::clamp(*d, -32768, 32767));
              wr16(o, static_cast<std::uint16_t>(v));
            }
          }
        } else if constexpr (std::is_same_v<T, rtcp::Remb>) {
          header(o, 15, kPsfb);
          wr32(o, p.sender_ssrc);
          wr32(o, 0);
          wr32(o, 0x52454D42);
          std::uint64_t m = p.bitrate;
          std::uint8_t e = 0;
          while (m > 0x3ffff) {
            m >>= 1;
            ++e;
          }
          wr8(o, static_cast<std::uint32_t>(p.ssrcs.size()));
          wr8(o, static_cast<std::uint32_t>((e << 2) | (m >> 16)));
          wr16(o, static_cast<std::uint32_t>(m & 0xffff));
          for (auto s : p.ssrcs) {
            wr32(o, s);
          }
        }
      },
      packet);
  finish(o, start);
}

}  // namespace ostrel::rtc::media
