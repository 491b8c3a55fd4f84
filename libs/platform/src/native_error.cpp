#include "ostrel/platform/native_error.hpp"

#include <cstdio>

namespace ostrel::platform {

std::int32_t hresult_from_error(std::uint32_t e) {
  if (e == 0) {
    return 0;
  }
  if (static_cast<std::int32_t>(e) <= 0) {
    return static_cast<std::int32_t>(e);
  }
  return static_cast<std::int32_t>(0x80070000u + (e & 0xFFFFu));
}

NativeError NativeError::api_errno(std::string_view phase, int err) {
  return api(phase, hresult_from_error(static_cast<std::uint32_t>(err < 0 ? 0 : err)));
}

namespace {

std::string_view kind_name(NativeError::Kind k) {
  switch (k) {
    case NativeError::Kind::Desktop:
      return "Desktop";
    case NativeError::Kind::Format:
      return "Format";
    case NativeError::Kind::Encoding:
      return "Encoding";
    case NativeError::Kind::System:
      return "System";
    case NativeError::Kind::PrivateCheck:
      return "PrivateCheck";
    case NativeError::Kind::PrivateIo:
      return "PrivateIo";
    case NativeError::Kind::Api:
      return "Api";
    case NativeError::Kind::Bound:
      return "Bound";
  }
  return "System";
}

}  // namespace

std::string NativeError::display() const {
  switch (kind) {
    case Kind::Api:
    case Kind::PrivateIo: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X",
                    static_cast<unsigned>(static_cast<std::uint32_t>(code)));
      return "Sistem işlemi tamamlanamadı (" + std::string(phase) + ", 0x" + hex + ")";
    }
    case Kind::PrivateCheck:
      return "Cihaz kimliğinin güvenlik denetimi tamamlanamadı (" + std::string(phase) + ")";
    default:
      return "system operation failed: " + debug();
  }
}

std::string NativeError::debug() const {
  std::string out(kind_name(kind));
  switch (kind) {
    case Kind::PrivateCheck:
      out += "(\"" + std::string(phase) + "\")";
      break;
    case Kind::PrivateIo:
    case Kind::Api:
      out += " { phase: \"" + std::string(phase) + "\", code: " + std::to_string(code) + " }";
      break;
    case Kind::Bound:
      out += " { phase: \"" + std::string(phase) + "\", value: " + std::to_string(value) + " }";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace ostrel::platform
