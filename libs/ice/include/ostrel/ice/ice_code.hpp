#pragma once

// The one-byte failure code of the ICE socket and relay layer. The numbers
// never change: the peer maps them onto its own codes and keeps the last one.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::ice {

enum class IceCode : std::uint8_t {
  Policy = 0,          // the network scope or relay policy forbids the step
  Permission = 1,      // the relay's permit ran out or was refused
  Expired = 2,         // relay credentials expired
  Io = 3,              // a socket call failed
  Protocol = 4,        // a malformed or unexpected message
  Resources = 5,       // a limit was exceeded
  Timeout = 6,         // a step did not finish in time
  Closed = 7,          // the socket or stream closed
  Tls = 8,             // the TLS session failed
  TlsCertificate = 9,  // the relay's certificate was refused
  TlsClock = 10,       // the relay's certificate is expired or not yet valid
  None = 11,           // no failure
};

inline constexpr std::uint8_t kIceCodeCount = 12;

// The enumerator's name ("TlsClock"); "None" for no failure.
std::string_view ice_code_name(IceCode code);

// "ICE network stopped: " followed by the name.
std::string ice_code_text(IceCode code);

// The code of a stored byte; nothing for a byte above 11.
std::optional<IceCode> ice_code_from_byte(std::uint8_t byte);

// Debug form: the name alone.
std::ostream& operator<<(std::ostream& os, IceCode code);

}  // namespace ostrel::ice
