#pragma once

// The one-byte result of every peer operation. Any value other than Ok closes
// the peer for good. The numbers are part of what owners store and compare
// (the thread status of the host's driver, the transport fallback), so they
// never change.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/ice/ice_code.hpp"

namespace ostrel::webrtc_transport {

enum class PeerCode : std::uint8_t {
  Description = 0,        // a description could not be produced, parsed or applied
  Binding = 1,            // a description or message does not bind to this peer or its state
  Handshake = 2,          // the stack refused a write, reported an error, or gave no fingerprint
  Network = 3,            // a socket or relay failure, also at the connect deadline
  Permission = 4,         // the permission source's instant was reached or it refused
  Closed = 5,             // the slot, connection or a needed channel is closed
  Timeout = 6,            // not connected in time, or the signaling context expired
  Liveness = 7,           // nothing heard from the remote side for too long
  MediaStalled = 8,       // media stalled while the remote side is otherwise alive
  SourceStopped = 9,      // the host's video source closed
  Resources = 10,         // a thread, queue, lock or counter limit failed
  RelayCertificate = 11,  // the relay's TLS certificate was refused
  RelayClock = 12,        // the relay's TLS certificate is expired or not yet valid
  Ok = 13,                // success; never stored as a failure
};

inline constexpr std::uint8_t kPeerCodeCount = 14;

// The enumerator's name ("Liveness"); "Ok" for success.
std::string_view peer_code_name(PeerCode code);

// "WebRTC transport stopped: " followed by the name.
std::string peer_code_text(PeerCode code);

// The code of a stored byte; nothing for a byte above 13.
std::optional<PeerCode> peer_code_from_byte(std::uint8_t byte);

// Debug form: the name alone.
std::ostream& operator<<(std::ostream& os, PeerCode code);

// The code of a failure of the ICE socket or its relay: Permission,
// Timeout (Expired, Timeout), Resources, Closed, RelayCertificate,
// RelayClock, and Network for every other failure; Ok for None.
PeerCode peer_code_from_ice(ice::IceCode code);

}  // namespace ostrel::webrtc_transport
