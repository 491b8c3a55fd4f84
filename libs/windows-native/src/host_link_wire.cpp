#include "ostrel/windows-native/host_link_wire.hpp"

#include <algorithm>
#include <cerrno>

#include "ostrel/platform/host_socket.hpp"
#include "ostrel/platform/secure_desktop.hpp"

namespace ostrel::windows_native {

namespace {

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

bool printable(std::uint8_t b) {
  return b >= 33 && b <= 126;
}

// Reads exactly out.size() bytes.
expected<void, NativeError> read_exact(PipeStream& pipe, std::span<std::uint8_t> out,
                                       std::optional<base::MonoTime> deadline) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = pipe.read_some(out.subspan(got), deadline);
    if (!n) {
      return make_unexpected(n.error());
    }
    if (*n == 0) {
      return make_unexpected(NativeError::unit(NativeError::Kind::System));
    }
    got += *n;
  }
  return {};
}

expected<PipeMessage, NativeError> read_message(PipeStream& pipe,
                                                std::optional<base::MonoTime> deadline) {
  std::uint8_t header[3];
  if (auto r = read_exact(pipe, header, deadline); !r) {
    return make_unexpected(r.error());
  }
  const std::size_t length = get16(header + 1);
  if (length > kMaxPipePayload) {
    return make_unexpected(NativeError::bound("pipe_message", length));
  }
  PipeMessage m;
  m.type = header[0];
  if (length == 0) {
    return m;
  }
  m.payload.resize(length);
  if (auto r = read_exact(pipe, m.payload, deadline); !r) {
    return make_unexpected(r.error());
  }
  return m;
}

// A read of the client's end: descriptors that come with the bytes are kept.
expected<std::size_t, int> read_with_descriptors(int fd, std::span<std::uint8_t> out,
                                                 std::optional<base::MonoTime> deadline,
                                                 std::vector<platform::UniqueFd>& received) {
  if (auto ready = platform::wait_readable(fd, deadline); !ready) {
    return make_unexpected(ready.error());
  }
  return platform::receive_with_descriptors(fd, out, received, 3);
}

}  // namespace

expected<std::size_t, NativeError> PipeConnection::read_some(
    std::span<std::uint8_t> out, std::optional<base::MonoTime> deadline) {
  if (!fd_) {
    return make_unexpected(NativeError::api_errno("pipe_read", EBADF));
  }
  auto n = server_end_ ? platform::read_socket(fd_.get(), out, deadline)
                       : read_with_descriptors(fd_.get(), out, deadline, received_);
  if (!n) {
    if (n.error() == ETIMEDOUT) {
      return make_unexpected(NativeError::api("pipe_read", kPipeReadAborted));
    }
    return make_unexpected(NativeError::api_errno("pipe_read", n.error()));
  }
  return *n;
}

expected<std::size_t, NativeError> PipeConnection::write_some(std::span<const std::uint8_t> data) {
  if (!fd_) {
    return make_unexpected(NativeError::api_errno("pipe_write", EBADF));
  }
  auto n = platform::write_socket(fd_.get(), data);
  if (!n) {
    return make_unexpected(NativeError::api_errno("pipe_write", n.error()));
  }
  return *n;
}

void PipeConnection::close() {
  if (!fd_) {
    return;
  }
  if (server_end_) {
    platform::shutdown_socket(fd_.get());
  }
  fd_.reset();
}

expected<void, NativeError> write_pipe_message(PipeStream& pipe, std::uint8_t type,
                                               std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxPipePayload) {
    return make_unexpected(NativeError::bound("pipe_message", payload.size()));
  }
  std::vector<std::uint8_t> frame(3 + payload.size());
  frame[0] = type;
  put16(frame.data() + 1, static_cast<std::uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + 3);
  std::size_t done = 0;
  while (done < frame.size()) {
    auto n = pipe.write_some(std::span<const std::uint8_t>(frame).subspan(done));
    if (!n) {
      return make_unexpected(n.error());
    }
    if (*n == 0) {
      return make_unexpected(NativeError::unit(NativeError::Kind::System));
    }
    done += *n;
  }
  return {};
}

expected<PipeMessage, NativeError> read_pipe_message(PipeStream& pipe) {
  return read_message(pipe, std::nullopt);
}

expected<PipeMessage, NativeError> read_pipe_message_within(PipeStream& pipe,
                                                            std::chrono::nanoseconds timeout) {
  const auto deadline =
      base::MonoClock::now() + std::chrono::duration_cast<base::MonoClock::duration>(timeout);
  return read_message(pipe, deadline);
}

std::vector<std::uint8_t> encode_host_message(std::uint8_t level, std::string_view text,
                                              std::string_view tag) {
  std::vector<std::uint8_t> out;
  if (level >= 2) {
    const std::size_t n = std::min<std::size_t>(tag.size(), 32);
    out.push_back(level);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(n));
  }
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::optional<std::string> parse_reply_line(std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload.size() > 128) {
    return std::nullopt;
  }
  for (std::uint8_t b : payload) {
    if (!printable(b)) {
      return std::nullopt;
    }
  }
  return std::string(payload.begin(), payload.end());
}

std::optional<ReplyText> decode_host_message(std::span<const std::uint8_t> payload) {
  if (payload.empty()) {
    return std::nullopt;
  }
  if (payload[0] >= 32) {
    auto text = parse_reply_line(payload);
    if (!text) {
      return std::nullopt;
    }
    return ReplyText{1, {}, std::move(*text)};
  }
  if (payload[0] < 2 || payload.size() < 2) {
    return std::nullopt;
  }
  const std::size_t n = payload[1];
  if (n > 32 || payload.size() < n + 2) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!printable(payload[2 + i])) {
      return std::nullopt;
    }
  }
  auto text = parse_reply_line(payload.subspan(n + 2));
  if (!text) {
    return std::nullopt;
  }
  const std::uint8_t level = payload[0] < 5 ? payload[0] : 1;
  return ReplyText{level, std::string(payload.begin() + 2, payload.begin() + 2 + n),
                   std::move(*text)};
}

std::uint8_t client_protocol_level(std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload[0] == 0) {
    return 1;
  }
  return std::min<std::uint8_t>(payload[0], 4);
}

std::optional<InputRequest> decode_input_request(std::uint8_t type,
                                                 std::span<const std::uint8_t> p) {
  switch (type) {
    case host_request::kPointerMove:
      if (p.size() != 8) {
        return std::nullopt;
      }
      return PointerMoveRequest{get32(p.data()), get16(p.data() + 4), get16(p.data() + 6)};
    case host_request::kButton:
      if (p.size() != 2 || p[0] > 4) {
        return std::nullopt;
      }
      return ButtonRequest{p[0], p[1] != 0};
    case host_request::kWheel:
      if (p.size() != 4) {
        return std::nullopt;
      }
      return WheelRequest{static_cast<std::int16_t>(get16(p.data())),
                          static_cast<std::int16_t>(get16(p.data() + 2))};
    case host_request::kKey:
      if (p.size() != 6) {
        return std::nullopt;
      }
      return KeyRequest{get16(p.data()), p[2] != 0, get16(p.data() + 3), p[5] != 0};
    case host_request::kCharacter: {
      if (p.size() != 6) {
        return std::nullopt;
      }
      const std::uint32_t scalar = get32(p.data());
      if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        return std::nullopt;
      }
      return CharacterRequest{scalar, p[4] != 0, p[5] != 0};
    }
    case host_request::kReleaseModifiers:
      if (p.size() != 1 || p[0] >= 16) {
        return std::nullopt;
      }
      return ReleaseRequest{p[0]};
    default:
      return std::nullopt;
  }
}

PipeMessage encode_input_request(const InputRequest& request) {
  PipeMessage m;
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, PointerMoveRequest>) {
          m.type = host_request::kPointerMove;
          m.payload.resize(8);
          put32(m.payload.data(), r.display);
          put16(m.payload.data() + 4, r.x);
          put16(m.payload.data() + 6, r.y);
        } else if constexpr (std::is_same_v<T, ButtonRequest>) {
          m.type = host_request::kButton;
          m.payload = {r.button, static_cast<std::uint8_t>(r.down ? 1 : 0)};
        } else if constexpr (std::is_same_v<T, WheelRequest>) {
          m.type = host_request::kWheel;
          m.payload.resize(4);
          put16(m.payload.data(), static_cast<std::uint16_t>(r.horizontal));
          put16(m.payload.data() + 2, static_cast<std::uint16_t>(r.vertical));
        } else if constexpr (std::is_same_v<T, KeyRequest>) {
          m.type = host_request::kKey;
          m.payload.resize(6);
          put16(m.payload.data(), r.scan_code);
          m.payload[2] = r.extended ? 1 : 0;
          put16(m.payload.data() + 3, r.virtual_key);
          m.payload[5] = r.down ? 1 : 0;
        } else if constexpr (std::is_same_v<T, CharacterRequest>) {
          m.type = host_request::kCharacter;
          m.payload.resize(6);
          put32(m.payload.data(), r.scalar);
          m.payload[4] = r.down ? 1 : 0;
          m.payload[5] = r.control ? 1 : 0;
        } else {
          m.type = host_request::kReleaseModifiers;
          m.payload = {r.mask};
        }
      },
      request);
  return m;
}

std::array<std::uint8_t, 9> encode_secure_capture_request(const SecureCaptureRequest& r) {
  std::array<std::uint8_t, 9> out{};
  put32(out.data(), r.display);
  put16(out.data() + 4, r.width);
  put16(out.data() + 6, r.height);
  out[8] = r.hardware_qp ? 1 : 0;
  return out;
}

std::optional<SecureCaptureRequest> decode_secure_capture_request(std::span<const std::uint8_t> p) {
  if (p.size() != 9) {
    return std::nullopt;
  }
  SecureCaptureRequest r{get32(p.data()), get16(p.data() + 4), get16(p.data() + 6), p[8] != 0};
  const bool no_size = r.width == 0 && r.height == 0;
  const bool sized = r.width >= 64 && r.width <= 8192 && r.height >= 64 && r.height <= 8192;
  if (r.display > 32 || (!no_size && !sized) || p[8] > 1) {
    return std::nullopt;
  }
  return r;
}

std::array<std::uint8_t, 24> encode_secure_handles(const SecureHandleValues& h) {
  std::array<std::uint8_t, 24> out{};
  put64(out.data(), h.stdin_write);
  put64(out.data() + 8, h.stdout_read);
  put64(out.data() + 16, h.process);
  return out;
}

std::optional<SecureHandleValues> decode_secure_handles(std::span<const std::uint8_t> p) {
  if (p.size() != 24) {
    return std::nullopt;
  }
  SecureHandleValues h{get64(p.data()), get64(p.data() + 8), get64(p.data() + 16)};
  for (std::uint64_t v : {h.stdin_write, h.stdout_read, h.process}) {
    if (v == 0 || v % 4 != 0 || v > 0xFFFFFFFFu) {
      return std::nullopt;
    }
  }
  if (h.stdin_write == h.stdout_read || h.stdin_write == h.process || h.stdout_read == h.process) {
    return std::nullopt;
  }
  return h;
}

}  // namespace ostrel::windows_native
