#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/rtc/address.hpp"

namespace ostrel::rtc {

enum class CandidateType : std::uint8_t { Host, ServerReflexive, PeerReflexive, Relay };

// "host", "srflx", "prflx", "relay".
std::string_view candidate_type_name(CandidateType t);

// One ICE candidate (UDP, component 1). `base` is the local address the
// candidate's datagrams leave from: the address itself for host candidates,
// the host address for server-reflexive ones; for relay candidates the stack
// keeps the relayed address (the caller carries relayed datagrams through
// its TURN client) and writes the relay socket's address as `related`.
struct Candidate {
  CandidateType type = CandidateType::Host;
  SocketAddress address;
  SocketAddress base;
  std::uint32_t priority = 0;
  std::string foundation;
  std::uint8_t component = 1;
  std::optional<SocketAddress> related;

  bool operator==(const Candidate&) const = default;
};

// RFC 8445 section 5.1.2.1: type preference 126 host, 110 peer-reflexive,
// 100 server-reflexive, 0 relay.
std::uint32_t candidate_priority(CandidateType type, std::uint16_t local_preference,
                                 std::uint8_t component = 1);
// RFC 8445 section 6.1.2.3, G the controlling side's priority, D the controlled one's.
std::uint64_t pair_priority(std::uint32_t controlling, std::uint32_t controlled);

// The value of an "a=candidate:" attribute (without "a="): "candidate:<foundation> 1 udp ...".
std::string format_candidate(const Candidate& c);
// Reads "candidate:..." (with or without a leading "a="). Candidates this
// stack cannot use (TCP, IPv6, mDNS names, other components) give nullopt;
// so does a malformed line.
std::optional<Candidate> parse_candidate(std::string_view text);

}  // namespace ostrel::rtc
