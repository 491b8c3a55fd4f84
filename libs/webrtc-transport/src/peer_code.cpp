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

}  // namespace ostrel::webrtc_transport
