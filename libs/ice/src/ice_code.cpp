#include "ostrel/ice/ice_code.hpp"

#include <array>
#include <ostream>

namespace ostrel::ice {

namespace {

constexpr std::array<std::string_view, kIceCodeCount> kNames = {
    "Policy", "Permission", "Expired",        "Io",       "Protocol", "Resources", "Timeout",
    "Closed", "Tls",        "TlsCertificate", "TlsClock", "None",
};

}  // namespace

std::string_view ice_code_name(IceCode code) {
  const auto index = static_cast<std::size_t>(code);
  return index < kNames.size() ? kNames[index] : std::string_view("Protocol");
}

std::string ice_code_text(IceCode code) {
  return "ICE network stopped: " + std::string(ice_code_name(code));
}

std::optional<IceCode> ice_code_from_byte(std::uint8_t byte) {
  if (byte >= kIceCodeCount) {
    return std::nullopt;
  }
  return static_cast<IceCode>(byte);
}

std::ostream& operator<<(std::ostream& os, IceCode code) {
  return os << ice_code_name(code);
}

}  // namespace ostrel::ice
