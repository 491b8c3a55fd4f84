#include "ostrel/webrtc-transport/peer_code.hpp"

#include <array>
#include <ostream>

namespace ostrel::webrtc_transport {

namespace {

constexpr std::array<std::string_view, kPeerCodeCount> kNames = {
    "Description", "Binding",          "Handshake",  "Network",      "Permission",
    "Closed",      "Timeout",          "Liveness",   "MediaStalled", "SourceStopped",
    "Resources",   "RelayCertificate", "RelayClock", "Ok",
};

}  // namespace

std::string_view peer_code_name(PeerCode code) {
  const auto index = static_cast<std::size_t>(code);
  return index < kNames.size() ? kNames[index] : std::string_view("Resources");
}

std::string peer_code_text(PeerCode code) {
  return "WebRTC transport stopped: " + std::string(peer_code_name(code));
}

std::optional<PeerCode> peer_code_from_byte(std::uint8_t byte) {
  if (byte >= kPeerCodeCount) {
    return std::nullopt;
  }
  return static_cast<PeerCode>(byte);
}

std::ostream& operator<<(std::ostream& os, PeerCode code) {
  return os << peer_code_name(code);
}

PeerCode peer_code_from_ice(ice::IceCode code) {
  switch (code) {
    case ice::IceCode::None:
      return PeerCode::Ok;
    case ice::IceCode::Permission:
      return PeerCode::Permission;
    case ice::IceCode::Expired:
    case ice::IceCode::Timeout:
      return PeerCode::Timeout;
    case ice::IceCode::Resources:
      return PeerCode::Resources;
    case ice::IceCode::Closed:
      return PeerCode::Closed;
    case ice::IceCode::TlsCertificate:
      return PeerCode::RelayCertificate;
    case ice::IceCode::TlsClock:
      return PeerCode::RelayClock;
    case ice::IceCode::Policy:
    case ice::IceCode::Io:
    case ice::IceCode::Protocol:
    case ice::IceCode::Tls:
      return PeerCode::Network;
  }
  return PeerCode::Network;
}

}  // namespace ostrel::webrtc_transport
