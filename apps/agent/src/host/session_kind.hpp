#pragma once

// What a host session started from the command line or the desktop program
// does, and which transport it uses (one byte each; the numbers are stable).

#include <cstdint>
#include <string_view>

namespace ostrel::agent {

enum class SessionKind : std::uint8_t {
  Accept = 0,             // lease and status only
  Capture = 1,            // lease plus the local capture guard, no network media
  Negotiate = 2,          // signed answer without media
  TransportLoopback = 3,  // kinds 3 to 6 run the host WebRTC session
  ScopedWebRtc = 4,       // the real session of the desktop program
  TransportIce = 5,
  StreamLoopback = 6,
};
std::string_view session_kind_name(SessionKind kind);

enum class TransportChoice : std::uint8_t {
  UdpRelay = 0,
  TcpRelay = 1,
  TlsRelay = 2,
  Direct = 3,
};
// "udp", "tcp", "tls", "direct".
std::string_view transport_choice_word(TransportChoice choice);

}  // namespace ostrel::agent
