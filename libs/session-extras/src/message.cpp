#include "ostrel/session-extras/message.hpp"

#include "ostrel/base/json_value.hpp"
#include "unicode_text.hpp"

namespace ostrel::session_extras {
namespace {

using Error = ExtrasCodecError;

std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) << 8 |
                                    static_cast<std::uint8_t>(b[at + 1]));
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

bool terminal_size_ok(std::uint16_t cols, std::uint16_t rows) {
  return cols >= 10 && cols <= 500 && rows >= 3 && rows <= 300;
}
bool payload_ok(std::string_view bytes) {
  return !bytes.empty() && bytes.size() <= kPayloadMaxBytes;
}
bool chat_ok(std::string_view text) {
  return !text.empty() && text.size() <= kChatTextMaxBytes;
}

// The checks every message passes, on both sides of the wire.
expected<void, Error> check(const ExtrasMessage& m) {
  return std::visit(
      [](const auto& v) -> expected<void, Error> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ChatText>) {
          if (!chat_ok(v.text)) {
            return make_unexpected(Error::Length);
          }
          if (!base::json::is_valid_utf8(v.text)) {
            return make_unexpected(Error::Utf8);
          }
        } else if constexpr (std::is_same_v<T, TerminalOpen>) {
          if (v.shell > 2 || !terminal_size_ok(v.cols, v.rows)) {
            return make_unexpected(Error::Range);
          }
        } else if constexpr (std::is_same_v<T, TerminalResize>) {
          if (!terminal_size_ok(v.cols, v.rows)) {
            return make_unexpected(Error::Range);
          }
        } else if constexpr (std::is_same_v<T, TerminalInput> ||
                             std::is_same_v<T, TerminalOutput> || std::is_same_v<T, StreamData>) {
          if (!payload_ok(v.bytes)) {
            return make_unexpected(Error::Length);
          }
        } else if constexpr (std::is_same_v<T, TunnelOpen>) {
          if (v.target_port == 0 || !is_valid_tunnel_host(v.target_host)) {
            return make_unexpected(Error::Range);
          }
        } else if constexpr (std::is_same_v<T, StreamCredit>) {
          if (v.count == 0) {
            return make_unexpected(Error::Range);
          }
        }
        return {};
      },
      m);
}

}  // namespace

bool is_valid_tunnel_host(std::string_view host) {
  if (host.empty() || host.size() > kTunnelHostMaxBytes || host.front() == '-' ||
      host.front() == '.') {
    return false;
  }
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

std::size_t extras_message_size(const ExtrasMessage& message) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ChatText>) {
          return 1 + v.text.size();
        } else if constexpr (std::is_same_v<T, TerminalOpen>) {
          return 6;
        } else if constexpr (std::is_same_v<T, TerminalOpenResult>) {
          return 2;
        } else if constexpr (std::is_same_v<T, TerminalInput> ||
                             std::is_same_v<T, TerminalOutput>) {
          return 1 + v.bytes.size();
        } else if constexpr (std::is_same_v<T, TerminalResize>) {
          return 5;
        } else if constexpr (std::is_same_v<T, TerminalClose>) {
          return 1;
        } else if constexpr (std::is_same_v<T, TunnelOpen>) {
          return 5 + v.target_host.size();
        } else if constexpr (std::is_same_v<T, TunnelOpenResult>) {
          return 4;
        } else if constexpr (std::is_same_v<T, TunnelClose>) {
          return 3;
        } else if constexpr (std::is_same_v<T, StreamOpen>) {
          return 7;
        } else if constexpr (std::is_same_v<T, StreamOpenResult> ||
                             std::is_same_v<T, StreamClose>) {
          return 6;
        } else if constexpr (std::is_same_v<T, StreamData>) {
          return 5 + v.bytes.size();
        } else {
          static_assert(std::is_same_v<T, StreamCredit>);
          return 9;
        }
      },
      message);
}

expected<std::string, ExtrasCodecError> encode_extras_message(const ExtrasMessage& message) {
  if (auto ok = check(message); !ok) {
    return make_unexpected(ok.error());
  }
  std::string out;
  out.reserve(extras_message_size(message));
  out.push_back(static_cast<char>(message.index() + 1));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ChatText>) {
          out += v.text;
        } else if constexpr (std::is_same_v<T, TerminalOpen>) {
          out.push_back(static_cast<char>(v.shell));
          put16(out, v.cols);
          put16(out, v.rows);
        } else if constexpr (std::is_same_v<T, TerminalOpenResult>) {
          out.push_back(static_cast<char>(v.status));
        } else if constexpr (std::is_same_v<T, TerminalInput> ||
                             std::is_same_v<T, TerminalOutput>) {
          out += v.bytes;
        } else if constexpr (std::is_same_v<T, TerminalResize>) {
          put16(out, v.cols);
          put16(out, v.rows);
        } else if constexpr (std::is_same_v<T, TunnelOpen>) {
          put16(out, v.tunnel_id);
          put16(out, v.target_port);
          out += v.target_host;
        } else if constexpr (std::is_same_v<T, TunnelOpenResult>) {
          put16(out, v.tunnel_id);
          out.push_back(static_cast<char>(v.status));
        } else if constexpr (std::is_same_v<T, TunnelClose>) {
          put16(out, v.tunnel_id);
        } else if constexpr (std::is_same_v<T, StreamOpen>) {
          put32(out, v.stream_id);
          put16(out, v.tunnel_id);
        } else if constexpr (std::is_same_v<T, StreamOpenResult>) {
          put32(out, v.stream_id);
          out.push_back(static_cast<char>(v.connected));
        } else if constexpr (std::is_same_v<T, StreamData>) {
          put32(out, v.stream_id);
          out += v.bytes;
        } else if constexpr (std::is_same_v<T, StreamCredit>) {
          put32(out, v.stream_id);
          put32(out, v.count);
        } else if constexpr (std::is_same_v<T, StreamClose>) {
          put32(out, v.stream_id);
          out.push_back(static_cast<char>(v.abort));
        }
      },
      message);
  return out;
}

expected<ExtrasMessage, ExtrasCodecError> decode_extras_message(std::string_view b) {
  if (b.empty()) {
    return make_unexpected(Error::Empty);
  }
  if (b.size() > kExtrasMessageMaxBytes) {
    return make_unexpected(Error::Length);
  }
  const auto type = static_cast<std::uint8_t>(b[0]);
  const std::size_t n = b.size();
  auto exact = [&](std::size_t len) { return n == len; };
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(b[at]); };
  ExtrasMessage m;
  switch (type) {
    case 1:
      if (!chat_ok(b.substr(1))) {
        return make_unexpected(Error::Length);
      }
      m = ChatText{std::string(b.substr(1))};
      break;
    case 2:
      if (!exact(6)) {
        return make_unexpected(Error::Length);
      }
      m = TerminalOpen{byte(1), be16(b, 2), be16(b, 4)};
      break;
    case 3:
      if (!exact(2)) {
        return make_unexpected(Error::Length);
      }
      if (byte(1) > 3) {
        return make_unexpected(Error::Range);
      }
      m = TerminalOpenResult{byte(1)};
      break;
    case 4:
      m = TerminalInput{std::string(b.substr(1))};
      break;
    case 5:
      m = TerminalOutput{std::string(b.substr(1))};
      break;
    case 6:
      if (!exact(5)) {
        return make_unexpected(Error::Length);
      }
      m = TerminalResize{be16(b, 1), be16(b, 3)};
      break;
    case 7:
      if (!exact(1)) {
        return make_unexpected(Error::Length);
      }
      m = TerminalClose{};
      break;
    case 8:
      if (n < 6 || n > 5 + kTunnelHostMaxBytes) {
        return make_unexpected(Error::Length);
      }
      m = TunnelOpen{be16(b, 1), be16(b, 3), std::string(b.substr(5))};
      break;
    case 9:
      if (!exact(4)) {
        return make_unexpected(Error::Length);
      }
      if (byte(3) > 3) {
        return make_unexpected(Error::Range);
      }
      m = TunnelOpenResult{be16(b, 1), byte(3)};
      break;
    case 10:
      if (!exact(3)) {
        return make_unexpected(Error::Length);
      }
      m = TunnelClose{be16(b, 1)};
      break;
    case 11:
      if (!exact(7)) {
        return make_unexpected(Error::Length);
      }
      m = StreamOpen{be32(b, 1), be16(b, 5)};
      break;
    case 12:
      if (!exact(6)) {
        return make_unexpected(Error::Length);
      }
      if (byte(5) > 1) {
        return make_unexpected(Error::Range);
      }
      m = StreamOpenResult{be32(b, 1), byte(5)};
      break;
    case 13:
      if (n < 6) {
        return make_unexpected(Error::Length);
      }
      m = StreamData{be32(b, 1), std::string(b.substr(5))};
      break;
    case 14:
      if (!exact(9)) {
        return make_unexpected(Error::Length);
      }
      m = StreamCredit{be32(b, 1), be32(b, 5)};
      break;
    case 15:
      if (!exact(6)) {
        return make_unexpected(Error::Length);
      }
      if (byte(5) > 1) {
        return make_unexpected(Error::Range);
      }
      m = StreamClose{be32(b, 1), byte(5)};
      break;
    default:
      return make_unexpected(Error::UnknownType);
  }
  if (auto ok = check(m); !ok) {
    return make_unexpected(ok.error());
  }
  return m;
}

bool extras_message_permitted(ExtrasKind kind, ExtrasRole sender, const ExtrasFeatures& f) {
  const bool viewer = sender == ExtrasRole::Viewer;
  switch (kind) {
    case ExtrasKind::ChatText:
      return f.chat;
    case ExtrasKind::TerminalOpen:
    case ExtrasKind::TerminalInput:
    case ExtrasKind::TerminalResize:
      return f.terminal && viewer;
    case ExtrasKind::TerminalOpenResult:
    case ExtrasKind::TerminalOutput:
      return f.terminal && !viewer;
    case ExtrasKind::TerminalClose:
      return f.terminal;
    case ExtrasKind::TunnelOpen:
    case ExtrasKind::StreamOpen:
      return f.tunnel && viewer;
    case ExtrasKind::TunnelOpenResult:
    case ExtrasKind::StreamOpenResult:
      return f.tunnel && !viewer;
    case ExtrasKind::TunnelClose:
    case ExtrasKind::StreamData:
    case ExtrasKind::StreamCredit:
    case ExtrasKind::StreamClose:
      return f.tunnel;
  }
  return false;
}

ExtrasFeatures extras_features_in_description(std::string_view d) {
  ExtrasFeatures f;
  std::size_t start = 0;
  while (start <= d.size()) {
    const auto end = d.find("\r\n", start);
    const auto line =
        d.substr(start, end == std::string_view::npos ? d.size() - start : end - start);
    f.chat = f.chat || line == kChatAttribute;
    f.terminal = f.terminal || line == kTerminalAttribute;
    f.tunnel = f.tunnel || line == kTunnelAttribute;
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 2;
  }
  return f;
}

std::string normalize_chat_text_unbounded(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lf.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      lf.push_back(text[i]);
    }
  }
  const std::vector<std::uint32_t> cps = decode_utf8_lossy(lf);
  std::size_t first = 0;
  std::size_t last = cps.size();
  auto dropped = [](std::uint32_t cp) {
    return is_control_code_point(cp) && cp != '\t' && cp != '\n';
  };
  // Trimming looks through removed characters, so skip them at both ends.
  while (first < last && (dropped(cps[first]) || is_unicode_white_space(cps[first]))) {
    ++first;
  }
  while (last > first && (dropped(cps[last - 1]) || is_unicode_white_space(cps[last - 1]))) {
    --last;
  }
  std::string out;
  out.reserve(lf.size());
  for (std::size_t i = first; i < last; ++i) {
    if (!dropped(cps[i])) {
      append_utf8(out, cps[i]);
    }
  }
  return out;
}

std::optional<std::string> normalize_chat_text(std::string_view text) {
  std::string out = normalize_chat_text_unbounded(text);
  if (out.empty() || out.size() > kChatTextMaxBytes) {
    return std::nullopt;
  }
  return out;
}

}  // namespace ostrel::session_extras
