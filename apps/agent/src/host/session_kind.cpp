#include "host/session_kind.hpp"

namespace ostrel::agent {

std::string_view session_kind_name(SessionKind kind) {
  switch (kind) {
    case SessionKind::Accept:
      return "Accept";
    case SessionKind::Capture:
      return "Capture";
    case SessionKind::Negotiate:
      return "Negotiate";
    case SessionKind::TransportLoopback:
      return "TransportLoopback";
    case SessionKind::ScopedWebRtc:
      return "ScopedWebRtc";
    case SessionKind::TransportIce:
      return "TransportIce";
    case SessionKind::StreamLoopback:
      return "StreamLoopback";
  }
  return "Accept";
}

std::string_view transport_choice_word(TransportChoice choice) {
  switch (choice) {
    case TransportChoice::UdpRelay:
      return "udp";
    case TransportChoice::TcpRelay:
      return "tcp";
    case TransportChoice::TlsRelay:
      return "tls";
    case TransportChoice::Direct:
      return "direct";
  }
  return "direct";
}

}  // namespace ostrel::agent
