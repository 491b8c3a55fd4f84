/*
 * Reads and edits session descriptions as plain text, with no state kept between calls. New lines
 * go in just ahead of the first media section, so a text without one cannot be extended. Lookups
 * walk the text piece by piece through a callback that returns false at the first match.
 * Whole-line lookups and insertions take CRLF as the line end, while the fmtp and candidate scans
 * walk LF lines.
 */
#include "ostrel/webrtc-transport/feature_attributes.hpp"

#include <string>

#include "text_lines.hpp"

namespace ostrel::webrtc_transport {

using detail::iequals;

std::optional<std::size_t> find_media_section_start(std::string_view text) {
  const std::size_t at = text.find("\r\nm=");
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return at;
}

// The whole piece must be equal, case included, so an attribute with anything appended does not
// count. It may stand in any section of the text.
bool description_has_line(std::string_view text, std::string_view line) {
  bool found = false;
  detail::for_each_piece(text, "\r\n", [&](std::string_view piece) {
    found = piece == line;
    return !found;
  });
  return found;
}

bool insert_session_lines(std::string& text, std::initializer_list<std::string_view> lines) {
  return insert_session_lines(text, std::span<const std::string_view>(lines.begin(), lines.size()));
}

// Each line goes in at the same offset, so the last one given ends up on top: A, B reads B, A in
// the text. An empty list changes nothing but still fails without a media section.
bool insert_session_lines(std::string& text, std::span<const std::string_view> lines) {
  const auto crlf = find_media_section_start(text);
  if (!crlf) {
    return false;
  }
  const std::size_t at = *crlf + 2;
  for (const std::string_view line : lines) {
    std::string piece(line);
    piece += "\r\n";
    text.insert(at, piece);
  }
  return true;
}

// The bits lie eight apart: audio with recording gives 0x10001. answer_audio_attributes masks the
// result with the host's support.
unsigned remote_audio_features(std::string_view text) {
  unsigned bits = 0;
  if (description_has_line(text, attr::kAudio)) {
    bits |= 1u << 0;
  }
  if (description_has_line(text, attr::kVoice)) {
    bits |= 1u << 8;
  }
  if (description_has_line(text, attr::kRecording)) {
    bits |= 1u << 16;
  }
  return bits;
}

unsigned remote_extras_features(std::string_view text) {
  unsigned bits = 0;
  if (description_has_line(text, attr::kChat)) {
    bits |= 1u << 0;
  }
  if (description_has_line(text, attr::kTerminal)) {
    bits |= 1u << 8;
  }
  if (description_has_line(text, attr::kTunnel)) {
    bits |= 1u << 16;
  }
  return bits;
}

namespace {

// Calls fn for every ';'-separated parameter of the "a=fmtp:" lines, trimmed.
template <class Fn>
bool any_fmtp_parameter(std::string_view sdp, Fn&& fn) {
  bool found = false;
  detail::for_each_lf_line(sdp, [&](std::string_view line) {
    if (!line.starts_with("a=fmtp:")) {
      return true;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      return true;
    }
    detail::for_each_piece(line.substr(space + 1), ";", [&](std::string_view p) {
      found = fn(detail::trim(p));
      return !found;
    });
    return !found;
  });
  return found;
}

bool is_h265_map(std::string_view line) {
  if (!line.starts_with("a=rtpmap:")) {
    return false;
  }
  const std::size_t space = line.find(' ');
  return space != std::string_view::npos && iequals(line.substr(space + 1), "h265/90000");
}

}  // namespace

bool has_fmtp_parameter(std::string_view sdp, std::string_view parameter) {
  return any_fmtp_parameter(sdp, [&](std::string_view p) { return iequals(p, parameter); });
}

bool has_high_profile_fmtp(std::string_view text) {
  return any_fmtp_parameter(
      text, [](std::string_view p) { return p.ends_with("profile-level-id=640c28"); });
}

// Split at CRLF, lines that end in a bare LF stay joined in one piece, and a map among them is not
// matched.
bool remote_offers_h265(std::string_view text, bool split_at_crlf) {
  bool found = false;
  auto test = [&](std::string_view line) {
    found = is_h265_map(line);
    return !found;
  };
  if (split_at_crlf) {
    detail::for_each_piece(text, "\r\n", test);
  } else {
    detail::for_each_lf_line(text, test);
  }
  return found;
}

bool has_relay_candidate(std::string_view sdp, const rtc::SocketAddress& address) {
  bool found = false;
  detail::for_each_lf_line(sdp, [&](std::string_view line) {
    if (!line.starts_with("a=candidate:")) {
      return true;
    }
    // Past the 12 characters of the prefix, field 4 is the IP and field 5 the port; the typ pair
    // is searched for instead of read at a fixed place.
    const auto fields = detail::split_whitespace(line.substr(12));
    bool relay = false;
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
      relay = relay || (fields[i] == "typ" && fields[i + 1] == "relay");
    }
    if (!relay || fields.size() < 6) {
      return true;
    }
    std::uint16_t port = 0;
    const auto ip = rtc::SocketAddress::parse(fields[4], 0);
    found =
        ip && detail::parse_port(fields[5], port) && ip->ip == address.ip && port == address.port;
    return !found;
  });
  return found;
}

}  // namespace ostrel::webrtc_transport
