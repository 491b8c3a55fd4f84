/*
 * Decides whether a session description, offered or answered, has the one shape this transport
 * accepts, and removes host candidates that the network scope does not allow. validate_description
 * checks the fingerprint, the size and the characters first, then walks the lines once and stops
 * at the first fault, and last checks that nothing required was absent. filter_host_candidates
 * drops lines and reports no fault. Both use candidate_address_allowed, so an address is judged by
 * the same parsing and scope rules in either. No state is kept between calls.
 */
#include "ostrel/webrtc-transport/description_checks.hpp"

#include <string>

#include "ostrel/device_client/signaling_context.hpp"
#include "text_lines.hpp"

namespace ostrel::webrtc_transport {

using detail::iequals;
namespace dc = device_client;

std::string_view description_fault_name(DescriptionFault fault) {
  switch (fault) {
    case DescriptionFault::Fingerprint:
      return "Fingerprint";
    case DescriptionFault::Size:
      return "Size";
    case DescriptionFault::Characters:
      return "Characters";
    case DescriptionFault::SctpInit:
      return "SctpInit";
    case DescriptionFault::Section:
      return "Section";
    case DescriptionFault::Direction:
      return "Direction";
    case DescriptionFault::Setup:
      return "Setup";
    case DescriptionFault::FingerprintLine:
      return "FingerprintLine";
    case DescriptionFault::Candidate:
      return "Candidate";
    case DescriptionFault::Incomplete:
      return "Incomplete";
  }
  // Reached only with a value outside the enumerators; the switch has no default.
  return "Incomplete";
}

bool candidate_address_allowed(std::string_view address, std::string_view port,
                               const dc::NetworkScope& scope, bool local) {
  std::string joined;
  joined.reserve(address.size() + port.size() + 1);
  joined.append(address).append(":").append(port);
  const auto parsed = dc::parse_socket_address(joined);
  // Formatting the parsed address again and comparing admits a single spelling of each address.
  // Port "080" is refused in any case: either it does not parse, or it comes back as "80" and the
  // texts differ. IPv6 is refused whatever the scope.
  if (!parsed || parsed->is_ipv6 || dc::format_socket_address(*parsed) != joined) {
    return false;
  }
  return local ? scope.allows_local(*parsed) : scope.allows_remote(*parsed);
}

bool keep_candidate_line(std::string_view line, const dc::NetworkScope& scope) {
  constexpr std::string_view kPrefix = "a=candidate:";
  if (!line.starts_with(kPrefix)) {
    return true;
  }
  const auto fields = detail::split_whitespace(line.substr(kPrefix.size()));
  // Counted after the prefix, fields 4 and 5 are the address and port and field 7 is the
  // candidate's type. Relayed and reflexive lines are kept, and so are lines that are too short to
  // judge; validate_description is what faults the latter.
  if (fields.size() < 8 || fields[7] != "host") {
    return true;
  }
  return candidate_address_allowed(fields[4], fields[5], scope, true);
}

std::string filter_host_candidates(std::string_view text, const dc::NetworkScope& scope) {
  // Only the Internet scope filters; in the other modes the text comes back byte for byte.
  if (scope.mode() != dc::ScopeMode::Internet) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  bool first = true;
  detail::for_each_piece(text, "\r\n", [&](std::string_view line) {
    if (keep_candidate_line(line, scope)) {
      // The separator goes before each kept line except the first, so a dropped line takes its own
      // line break with it. The empty piece after a final CR LF is kept as a line, which preserves
      // the ending. A flag is used because out would still be empty after an empty first line.
      if (!first) {
        out += "\r\n";
      }
      out += line;
      first = false;
    }
    return true;
  });
  return out;
}

namespace {

// What the current section has already shown, used to refuse a second line of the same kind. Each
// "m=" line starts a fresh set; lines ahead of the first one share the initial set.
struct SectionFlags {
  bool setup = false;
  bool fingerprint = false;
  bool direction = false;
};

// The part of a line before its first ':' (the whole line without one).
std::string_view line_name(std::string_view line) {
  const auto colon = line.find(':');
  return colon == std::string_view::npos ? line : line.substr(0, colon);
}

// Splits at every single space, so a doubled space yields an empty field: an application line
// written that way has five fields instead of four and is refused.
std::vector<std::string_view> split_single_spaces(std::string_view text) {
  std::vector<std::string_view> out;
  detail::for_each_piece(text, " ", [&](std::string_view f) {
    out.push_back(f);
    return true;
  });
  return out;
}

// Admits printable ASCII and CR LF pairs only. Each half of a pair looks for its partner, so a
// lone CR or LF fails, as does the first CR of CR CR LF; tabs and bytes from 0x80 up fail too.
bool characters_ok(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c <= 0x7E) {
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    if (c == '\n' && i > 0 && text[i - 1] == '\r') {
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

expected<void, DescriptionFault> validate_description(const DescriptionText& d, bool is_answer,
                                                      bool video, const dc::NetworkScope& scope,
                                                      bool local) {
  using F = DescriptionFault;
  if (!dc::is_sha256_fingerprint(d.fingerprint)) {
    return make_unexpected(F::Fingerprint);
  }
  if (d.sdp.empty() || d.sdp.size() > kMaxDescriptionBytes || !d.sdp.ends_with("\r\n")) {
    return make_unexpected(F::Size);
  }
  if (!characters_ok(d.sdp)) {
    return make_unexpected(F::Characters);
  }
  const std::size_t expected_sections = video ? 2 : 1;
  const std::string fingerprint_line = "a=fingerprint:sha-256 " + std::string(d.fingerprint);
  std::size_t sections = 0;
  std::vector<std::string_view> media_seen;
  std::string_view current_media;
  std::size_t candidates = 0;
  SectionFlags flags;
  bool any_setup = false;
  bool any_fingerprint = false;
  bool any_direction = false;
  std::optional<F> fault;

  // The text ends with CR LF, so the last piece is empty and not a line.
  const std::string_view body = d.sdp.substr(0, d.sdp.size() - 2);
  // Returning false ends the walk; each such return sets fault first, since fault is the only way
  // the result gets out of the lambda.
  detail::for_each_piece(body, "\r\n", [&](std::string_view line) {
    const std::string_view name = line_name(line);
    if (iequals(name, "a=sctp-init")) {
      fault = F::SctpInit;
      return false;
    }
    if (line.starts_with("m=")) {
      if (sections == expected_sections) {
        fault = F::Section;
        return false;
      }
      const auto fields = split_single_spaces(line.substr(2));
      std::uint16_t port = 0;
      if (fields.size() < 4 || !detail::parse_port(fields[1], port)) {
        fault = F::Section;
        return false;
      }
      const std::string_view media = fields[0];
      // Each media kind may appear once. Together with the section count this fixes the set: one
      // application section, plus one video section when video is wanted, in either order.
      for (const auto seen : media_seen) {
        if (seen == media) {
          fault = F::Section;
          return false;
        }
      }
      const bool application = media == "application" && fields.size() == 4 &&
                               fields[2] == "UDP/DTLS/SCTP" && fields[3] == "webrtc-datachannel";
      const bool video_section = media == "video" && video && fields[2] == "UDP/TLS/RTP/SAVPF";
      if (!application && !video_section) {
        fault = F::Section;
        return false;
      }
      media_seen.push_back(media);
      current_media = media;
      ++sections;
      flags = SectionFlags{};
      return true;
    }
    if (current_media == "video" && (line == "a=recvonly" || line == "a=sendonly" ||
                                     line == "a=sendrecv" || line == "a=inactive")) {
      // Direction is seen from the side that wrote the text: the offer receives video and the
      // answer sends it. A repeated line is a fault even if it says the same.
      if (flags.direction || line != (is_answer ? "a=sendonly" : "a=recvonly")) {
        fault = F::Direction;
        return false;
      }
      flags.direction = any_direction = true;
      return true;
    }
    if (iequals(name, "a=setup")) {
      // The names are matched without regard to case but the whole line exactly, so
      // "a=SETUP:active" lands here and is refused instead of passing as an unknown attribute.
      const bool role_ok = is_answer ? (line == "a=setup:active" || line == "a=setup:passive")
                                     : line == "a=setup:actpass";
      if (flags.setup || !role_ok) {
        fault = F::Setup;
        return false;
      }
      flags.setup = any_setup = true;
      return true;
    }
    if (iequals(name, "a=fingerprint")) {
      // The line must equal the one built from d.fingerprint, letter case included, so the text
      // cannot name a certificate other than the one handed in beside it.
      if (flags.fingerprint || line != fingerprint_line) {
        fault = F::FingerprintLine;
        return false;
      }
      flags.fingerprint = any_fingerprint = true;
      return true;
    }
    if (line.starts_with("a=candidate:")) {
      ++candidates;
      const auto fields = detail::split_whitespace(line.substr(12));
      std::uint16_t port = 0;
      // The limit covers the whole text, not each section. The field count must be tested before
      // the indexed reads that follow it in this chain.
      const bool ok = candidates <= kMaxCandidateLines && fields.size() >= 8 && fields[1] == "1" &&
                      iequals(fields[2], "udp") &&
                      candidate_address_allowed(fields[4], fields[5], scope, local) &&
                      detail::parse_port(fields[5], port) && fields[6] == "typ" &&
                      (fields[7] == "relay" || fields[7] == "srflx" || fields[7] == "host");
      if (!ok) {
        fault = F::Candidate;
        return false;
      }
      return true;
    }
    return true;
  });
  if (fault) {
    return make_unexpected(*fault);
  }
  // An offer may come without candidates, an answer needs at least one. The any_ flags outlive the
  // sections, so a setup or fingerprint line ahead of the first "m=" line counts here as well.
  if (sections != expected_sections || (is_answer && candidates == 0) || !any_setup ||
      !any_fingerprint || (video && !any_direction)) {
    return make_unexpected(F::Incomplete);
  }
  return {};
}

}  // namespace ostrel::webrtc_transport
