#include "ostrel/capture-ipc/frames.hpp"

#include <errno.h>
#include <unistd.h>

#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::capture_ipc {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::uint64_t be64(ByteView d, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v = (v << 8) | d[at + i];
  }
  return v;
}
std::uint32_t be32(ByteView d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}
std::uint16_t be16(ByteView d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

template <std::size_t N>
struct Buffer {
  std::array<std::uint8_t, N> bytes{};
  std::size_t len = 0;
  void u8(std::uint8_t v) { bytes[len++] = v; }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
};

void put64(Bytes& b, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) {
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (w == 0) {
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads exactly n bytes; false on end of stream or an error.
bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (r == 0) {
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Reads the first byte of a frame: 1 read, 0 end of stream, -1 error.
int read_first(int fd, std::uint8_t& b) {
  while (true) {
    const ssize_t r = ::read(fd, &b, 1);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    return r < 0 ? -1 : static_cast<int>(r);
  }
}

template <std::size_t N>
std::uint8_t write_command(int fd, Buffer<N>& body) {
  // body.bytes holds 4 length bytes followed by the body.
  const auto n = static_cast<std::uint32_t>(body.len - 4);
  body.bytes[0] = static_cast<std::uint8_t>(n >> 24);
  body.bytes[1] = static_cast<std::uint8_t>(n >> 16);
  body.bytes[2] = static_cast<std::uint8_t>(n >> 8);
  body.bytes[3] = static_cast<std::uint8_t>(n);
  return write_all(fd, body.bytes.data(), body.len) ? kStatusUp : kStatusIoError;
}

template <std::size_t N>
void command_head(Buffer<N>& b, std::uint8_t type, std::uint64_t sequence, std::uint64_t deadline) {
  b.len = 4;
  b.u8(type);
  b.u64(sequence);
  b.u64(deadline);
}

template <std::size_t N>
void command_policy(Buffer<N>& b, const MediaPolicy& p) {
  b.u32(p.bitrate());
  b.u8(p.frame_rate());
  b.u16(p.height());
}

std::uint8_t flags_byte(const OptionFlags& flags) {
  std::uint8_t v = 0;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    v |= static_cast<std::uint8_t>((flags[i] ? 1u : 0u) << i);
  }
  return v;
}

bool viewer_size_ok(std::uint16_t w, std::uint16_t h) {
  return (w == 0 && h == 0) || (w >= 64 && w <= 8192 && h >= 64 && h <= 8192);
}

bool frame_length_ok(std::uint8_t type, std::size_t len) {
  constexpr std::size_t kMax = 41 + video_frame::kMaxAccessUnit;
  const bool key = type == 5 || type == 32;
  return len >= (key ? 57u : 46u) && len <= kMax;
}

std::optional<HelperMessage> decode_frame(ByteView d) {
  if (!frame_length_ok(d[0], d.size())) {
    return std::nullopt;
  }
  Frame f;
  f.id = be64(d, 1);
  f.start = be64(d, 9);
  f.end = be64(d, 17);
  f.generation = be64(d, 25);
  f.width = be32(d, 33);
  f.height = be32(d, 37);
  f.key = d[0] == 5 || d[0] == 32;
  f.kind = (d[0] == 32 || d[0] == 33) ? kKindHevc : kKindH264;
  const auto codec = f.kind == kKindHevc ? video_frame::Codec::Hevc : video_frame::Codec::H264;
  const ByteView unit = d.subspan(41);
  // The constructors' rules, checked on the borrowed bytes before the one copy.
  const video_frame::Timing t{f.id, f.start, f.end, f.generation};
  const bool record = f.width >= 2 && f.width <= video_frame::kMaxFrameWidth && f.width % 2 == 0 &&
                      f.height >= 2 && f.height <= video_frame::kMaxFrameHeight &&
                      f.height % 2 == 0 && t.id != 0 && t.start >= 1 && t.start <= t.end &&
                      t.generation >= 1;
  if (!record) {
    return std::nullopt;
  }
  const bool unit_ok = f.key ? video_frame::extract_parameter_sets(codec, unit).has_value()
                             : !video_frame::check_delta_unit(codec, unit);
  if (!unit_ok) {
    return std::nullopt;
  }
  f.data.assign(unit.begin(), unit.end());
  return f;
}

bool cursor_passes(ByteView m) {
  const auto decoded = input_protocol::decode_cursor_channel_message(m);
  if (!decoded) {
    return false;
  }
  return !std::holds_alternative<input_protocol::ViewSizeMessage>(*decoded) &&
         !std::holds_alternative<input_protocol::HevcFallbackRequest>(*decoded) &&
         !std::holds_alternative<input_protocol::VideoPaused>(*decoded) &&
         !std::holds_alternative<input_protocol::SaverFlag>(*decoded);
}

}  // namespace

std::optional<HelperCommand> decode_helper_command(ByteView d) {
  if (d.empty()) {
    return std::nullopt;
  }
  HelperCommand c;
  c.type = d[0];
  switch (d.size()) {
    case 17:
      if (d[0] != 1) {
        return std::nullopt;
      }
      break;
    case 24:
      if (d[0] != 4) {
        return std::nullopt;
      }
      break;
    case 25:
      if (d[0] != 6) {
        return std::nullopt;
      }
      break;
    case 29:
      if (d[0] != 7) {
        return std::nullopt;
      }
      break;
    default:
      return std::nullopt;
  }
  c.sequence = be64(d, 1);
  c.deadline = be64(d, 9);
  if (d.size() >= 24) {
    auto policy = MediaPolicy::create(be32(d, 17), d[21], be16(d, 22));
    if (!policy) {
      return std::nullopt;
    }
    c.policy = *policy;
  }
  if (d.size() >= 25) {
    if (d[24] > 63) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < c.flags.size(); ++i) {
      c.flags[i] = ((d[24] >> i) & 1) != 0;
    }
  }
  if (d.size() == 29) {
    const std::uint16_t w = be16(d, 25);
    const std::uint16_t h = be16(d, 27);
    if (!viewer_size_ok(w, h)) {
      return std::nullopt;
    }
    if (w != 0) {
      c.viewer_size = ViewerSize{w, h};
    }
  }
  return c;
}

std::uint8_t write_command_default(int fd, std::uint64_t sequence, std::uint64_t deadline) {
  Buffer<21> b;
  command_head(b, 1, sequence, deadline);
  return write_command(fd, b);
}

std::uint8_t write_command_policy(int fd, std::uint64_t sequence, std::uint64_t deadline,
                                  const MediaPolicy& policy) {
  Buffer<28> b;
  command_head(b, 4, sequence, deadline);
  command_policy(b, policy);
  return write_command(fd, b);
}

std::uint8_t write_command_flags(int fd, std::uint64_t sequence, std::uint64_t deadline,
                                 const MediaPolicy& policy, const OptionFlags& flags) {
  Buffer<29> b;
  command_head(b, 6, sequence, deadline);
  command_policy(b, policy);
  b.u8(flags_byte(flags));
  return write_command(fd, b);
}

std::uint8_t write_command_viewer(int fd, std::uint64_t sequence, std::uint64_t deadline,
                                  const MediaPolicy& policy, const OptionFlags& flags,
                                  std::uint16_t width, std::uint16_t height) {
  if (!viewer_size_ok(width, height)) {
    return kStatusRefused;
  }
  Buffer<33> b;
  command_head(b, 7, sequence, deadline);
  command_policy(b, policy);
  b.u8(flags_byte(flags));
  b.u16(width);
  b.u16(height);
  return write_command(fd, b);
}

std::optional<HelperStatus> decode_helper_status(ByteView d) {
  if (d.size() < 3 || d[0] != 9) {
    return std::nullopt;
  }
  const std::uint8_t sub = d[1];
  if (d.size() == 3) {
    const std::uint8_t v = d[2];
    switch (sub) {
      case 1:
        return StatusValue{v};
      case 3:
        if (v > 6) {
          return std::nullopt;
        }
        return StateValue{v};
      case 4:
        if (v > 1) {
          return std::nullopt;
        }
        return HelperFlag{v == 1};
      case 5:
        if (v > 1) {
          return std::nullopt;
        }
        return HevcMode{v};
      case 6:
        if (v > 4) {
          return std::nullopt;
        }
        return PipelineValue{v};
      default:
        return std::nullopt;
    }
  }
  if (d.size() == 5) {
    if (sub != 5 || (d[2] != 2 && d[2] != 3) || d[3] > 31 || d[4] > 15) {
      return std::nullopt;
    }
    return HevcFallback{d[2], d[3], d[4]};
  }
  if (d.size() == 7) {
    if (sub != 2 || d[2] > 2 || (d[3] > 51 && d[3] != 255) || d[4] > 1) {
      return std::nullopt;
    }
    QuantiserReport q;
    q.category = d[2];
    if (d[3] != 255) {
      q.quantiser = d[3];
    }
    q.flag = d[4] == 1;
    q.value = be16(d, 5);
    return q;
  }
  return std::nullopt;
}

std::optional<Bytes> encode_helper_status(const HelperStatus& status) {
  return std::visit(Overloaded{
                        [](const StatusValue& s) -> std::optional<Bytes> {
                          return Bytes{9, 1, s.value};
                        },
                        [](const QuantiserReport& s) -> std::optional<Bytes> {
                          if (s.category > 2) {
                            return std::nullopt;
                          }
                          const std::uint8_t q =
                              (!s.quantiser || *s.quantiser >= 52) ? 255 : *s.quantiser;
                          return Bytes{9,
                                       2,
                                       s.category,
                                       q,
                                       static_cast<std::uint8_t>(s.flag ? 1 : 0),
                                       static_cast<std::uint8_t>(s.value >> 8),
                                       static_cast<std::uint8_t>(s.value)};
                        },
                        [](const StateValue& s) -> std::optional<Bytes> {
                          if (s.value > 6) {
                            return std::nullopt;
                          }
                          return Bytes{9, 3, s.value};
                        },
                        [](const HelperFlag& s) -> std::optional<Bytes> {
                          return Bytes{9, 4, static_cast<std::uint8_t>(s.flag ? 1 : 0)};
                        },
                        [](const HevcMode& s) -> std::optional<Bytes> {
                          if (s.mode > 1) {
                            return std::nullopt;
                          }
                          return Bytes{9, 5, s.mode};
                        },
                        [](const HevcFallback& s) -> std::optional<Bytes> {
                          if (s.mode != 2 && s.mode != 3) {
                            return std::nullopt;
                          }
                          return Bytes{9, 5, s.mode, std::min<std::uint8_t>(s.stage, 31),
                                       std::min<std::uint8_t>(s.detail, 15)};
                        },
                        [](const PipelineValue& s) -> std::optional<Bytes> {
                          if (s.value > 4) {
                            return std::nullopt;
                          }
                          return Bytes{9, 6, s.value};
                        },
                    },
                    status);
}

std::optional<HelperMessage> decode_helper_message(ByteView d) {
  if (d.empty()) {
    return std::nullopt;
  }
  const std::uint8_t type = d[0];
  switch (type) {
    case 1:
      if (d.size() != 11 || be16(d, 1) != 1) {
        return std::nullopt;
      }
      return Hello{be64(d, 3)};
    case 5:
    case 6:
    case 32:
    case 33:
      return decode_frame(d);
    case 7: {
      const ByteView m = d.subspan(1);
      if (!cursor_passes(m)) {
        return std::nullopt;
      }
      return Cursor{Bytes(m.begin(), m.end())};
    }
    case 8:
      if (d.size() != 3 || d[1] > 63 || d[2] > 31) {
        return std::nullopt;
      }
      return CaptureReport{d[1], d[2]};
    default:
      break;
  }
  if (type >= 9 && type <= 31) {
    if (d.size() >= 257) {
      return std::nullopt;
    }
    std::optional<HelperMessage> out(std::in_place, Ignored{});
    if (auto s = decode_helper_status(d)) {
      out->emplace<HelperStatus>(*s);
    }
    return out;
  }
  return std::nullopt;
}

expected<std::optional<HelperMessage>, ReadError> read_helper_message(int fd) {
  std::uint8_t len_bytes[4];
  const int first = read_first(fd, len_bytes[0]);
  if (first < 0) {
    return make_unexpected(ReadError::Io);
  }
  if (first == 0) {
    return std::optional<HelperMessage>{};
  }
  if (!read_exact(fd, len_bytes + 1, 3)) {
    return make_unexpected(ReadError::Malformed);
  }
  const std::uint32_t len = be32(len_bytes, 0);
  if (len < 1 || len > kMaxBody) {
    return make_unexpected(ReadError::Malformed);
  }
  Bytes body(len);
  if (!read_exact(fd, body.data(), body.size())) {
    return make_unexpected(ReadError::Malformed);
  }
  auto msg = decode_helper_message(body);
  if (!msg) {
    return make_unexpected(ReadError::Malformed);
  }
  return std::optional<HelperMessage>(std::move(*msg));
}

expected<video_frame::VideoFrame, video_frame::FrameError> ipc_frame_to_video_frame(Frame f) {
  const auto codec = f.kind == kKindHevc ? video_frame::Codec::Hevc : video_frame::Codec::H264;
  if (f.kind != kKindH264 && f.kind != kKindHevc) {
    return make_unexpected(video_frame::FrameError::Invalid);
  }
  const video_frame::Timing t{f.id, f.start, f.end, f.generation};
  return f.key ? video_frame::VideoFrame::new_key(codec, t, f.width, f.height, std::move(f.data))
               : video_frame::VideoFrame::new_delta(codec, t, f.width, f.height, std::move(f.data));
}

Bytes encode_hello(std::uint64_t clock) {
  Bytes b{1, 0, 1};
  put64(b, clock);
  return b;
}

std::optional<Bytes> encode_frame_message(const Frame& f) {
  if (f.kind != kKindH264 && f.kind != kKindHevc) {
    return std::nullopt;
  }
  const std::uint8_t type =
      f.kind == kKindH264 ? (f.key ? 5 : 6) : static_cast<std::uint8_t>(f.key ? 32 : 33);
  Bytes b;
  b.reserve(41 + f.data.size());
  b.push_back(type);
  put64(b, f.id);
  put64(b, f.start);
  put64(b, f.end);
  put64(b, f.generation);
  put32(b, f.width);
  put32(b, f.height);
  b.insert(b.end(), f.data.begin(), f.data.end());
  if (!decode_frame(b)) {
    return std::nullopt;
  }
  return b;
}

std::optional<Bytes> encode_cursor_message(ByteView m) {
  if (!cursor_passes(m)) {
    return std::nullopt;
  }
  Bytes b{7};
  b.insert(b.end(), m.begin(), m.end());
  return b;
}

std::optional<Bytes> encode_capture_report(std::uint8_t a, std::uint8_t b) {
  if (a > 63 || b > 31) {
    return std::nullopt;
  }
  return Bytes{8, a, b};
}

bool write_frame(int fd, ByteView body) {
  if (body.empty() || body.size() > kMaxBody) {
    return false;
  }
  const auto n = static_cast<std::uint32_t>(body.size());
  const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24),
                               static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  if (body.size() <= 256) {
    std::uint8_t one[260];
    std::copy(len, len + 4, one);
    std::copy(body.begin(), body.end(), one + 4);
    return write_all(fd, one, 4 + body.size());
  }
  return write_all(fd, len, 4) && write_all(fd, body.data(), body.size());
}

expected<std::optional<Bytes>, ReadError> read_command_frame(int fd) {
  std::uint8_t len_bytes[4];
  const int first = read_first(fd, len_bytes[0]);
  if (first < 0) {
    return make_unexpected(ReadError::Io);
  }
  if (first == 0) {
    return std::optional<Bytes>{};
  }
  if (!read_exact(fd, len_bytes + 1, 3)) {
    return make_unexpected(ReadError::Malformed);
  }
  const std::uint32_t len = be32(len_bytes, 0);
  if (len < 1 || len > kMaxCommandBody) {
    return make_unexpected(ReadError::Malformed);
  }
  Bytes body(len);
  if (!read_exact(fd, body.data(), body.size())) {
    return make_unexpected(ReadError::Malformed);
  }
  return std::optional<Bytes>(std::move(body));
}

}  // namespace ostrel::capture_ipc
