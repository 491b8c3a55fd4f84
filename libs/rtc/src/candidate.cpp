/*
 * Converts ICE candidates between their SDP attribute text and the Candidate struct, and computes
 * the priorities that rank candidates and candidate pairs. format_candidate writes the fields in
 * the fixed order that parse_candidate reads back by position. Parsing accepts only UDP with
 * component 1, and a missing or invalid mandatory field gives nullopt instead of a partly filled
 * candidate.
 */
#include "ostrel/rtc/candidate.hpp"

#include <charconv>
#include <vector>

#include "text.hpp"

namespace ostrel::rtc {

std::string_view candidate_type_name(CandidateType t) {
  switch (t) {
    case CandidateType::Host:
      return "host";
    case CandidateType::ServerReflexive:
      return "srflx";
    case CandidateType::PeerReflexive:
      return "prflx";
    case CandidateType::Relay:
      return "relay";
  }
  return "host";
}

// Type preference fills the top 8 bits, local preference the next 16 and 256 - component the low
// 8, so the type outweighs the rest. Host with local preference 65535 and component 1 gives 126 <<
// 24 | 65535 << 8 | 255 = 2130706431. The component must be at least 1: with 0 the last term is
// 256 and runs into the local preference bits.
std::uint32_t candidate_priority(CandidateType type, std::uint16_t local_preference,
                                 std::uint8_t component) {
  std::uint32_t type_pref = 0;
  switch (type) {
    case CandidateType::Host:
      type_pref = 126;
      break;
    case CandidateType::PeerReflexive:
      type_pref = 110;
      break;
    case CandidateType::ServerReflexive:
      type_pref = 100;
      break;
    case CandidateType::Relay:
      type_pref = 0;
      break;
  }
  return (type_pref << 24) | (std::uint32_t{local_preference} << 8) | (256u - component);
}

// Swapping the arguments changes only the last bit, so both ends must pass them in the same role
// order to get equal values. g = 5 and d = 3 give (3 << 32) + 10 + 1 = 12884901899.
std::uint64_t pair_priority(std::uint32_t g, std::uint32_t d) {
  const std::uint64_t lo = std::min(g, d);
  const std::uint64_t hi = std::max(g, d);
  return (lo << 32) + 2 * hi + (g > d ? 1 : 0);
}

std::string format_candidate(const Candidate& c) {
  std::string s = "candidate:" + c.foundation + " " + std::to_string(c.component) + " udp " +
                  std::to_string(c.priority) + " " + c.address.ip_string() + " " +
                  std::to_string(c.address.port) + " typ " +
                  std::string(candidate_type_name(c.type));
  if (c.type != CandidateType::Host) {
    // A candidate that is not a host one always gets raddr and rport; the base stands in when no
    // related address is set.
    const SocketAddress rel = c.related.value_or(c.base);
    s += " raddr " + rel.ip_string() + " rport " + std::to_string(rel.port);
  }
  return s;
}

std::optional<Candidate> parse_candidate(std::string_view text) {
  if (text.starts_with("a=")) {
    text.remove_prefix(2);
  }
  if (!text.starts_with("candidate:")) {
    return std::nullopt;
  }
  text.remove_prefix(10);
  const std::vector<std::string_view> f = split_ws(text);
  // Eight fields are mandatory: foundation, component, transport, priority, address, port, the
  // word typ and the type.
  if (f.size() < 8 || f[6] != "typ") {
    return std::nullopt;
  }
  Candidate c;
  c.foundation = std::string(f[0]);
  if (c.foundation.empty() || c.foundation.size() > 32) {
    return std::nullopt;
  }
  const auto component = parse_uint(f[1], 256);
  if (!component || *component != 1 || !iequals(f[2], "udp")) {
    return std::nullopt;
  }
  const auto priority = parse_uint(f[3], 0xFFFFFFFFull);
  const auto port = parse_uint(f[5], 65535);
  if (!priority || !port || *port == 0) {
    return std::nullopt;
  }
  const auto addr = SocketAddress::parse(f[4], static_cast<std::uint16_t>(*port));
  if (!addr || addr->is_unspecified()) {
    return std::nullopt;
  }
  c.priority = static_cast<std::uint32_t>(*priority);
  c.address = *addr;
  // The text has no field for the base, so the address fills it.
  c.base = *addr;
  if (f[7] == "host") {
    c.type = CandidateType::Host;
  } else if (f[7] == "srflx") {
    c.type = CandidateType::ServerReflexive;
  } else if (f[7] == "prflx") {
    c.type = CandidateType::PeerReflexive;
  } else if (f[7] == "relay") {
    c.type = CandidateType::Relay;
  } else {
    return std::nullopt;
  }
  std::optional<std::string_view> raddr;
  std::optional<std::uint64_t> rport;
  // Extensions come as name and value pairs. Unknown names are skipped, a name without a value at
  // the end is ignored, and a repeated name overrides the earlier one.
  for (std::size_t i = 8; i + 1 < f.size(); i += 2) {
    if (f[i] == "raddr") {
      raddr = f[i + 1];
    } else if (f[i] == "rport") {
      rport = parse_uint(f[i + 1], 65535);
    }
  }
  // Half a pair or an unreadable rport leaves related empty, but the candidate is still accepted.
  if (raddr && rport) {
    c.related = SocketAddress::parse(*raddr, static_cast<std::uint16_t>(*rport));
  }
  return c;
}

}  // namespace ostrel::rtc
