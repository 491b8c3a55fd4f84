// URIs of any bytes, as a file chooser might answer: each decodes to an
// absolute path of at most the path limit without NUL, or gives an error;
// a decoded path written back as a URI decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrel/platform/file_picker.hpp"

namespace {

std::string to_uri(const std::string& path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '/' || b == '-' || b == '.' || b == '_';
    if (plain) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kDigits[b >> 4]);
      uri.push_back(kDigits[b & 0x0F]);
    }
  }
  return uri;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::platform;
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  const auto path = path_from_file_uri(uri);
  if (!path) {
    if (to_text(path.error()).empty()) {
      std::abort();
    }
    return 0;
  }
  const std::string& native = path->native();
  if (native.empty() || native.front() != '/' || native.size() > kMaxPickedPathBytes ||
      native.find('\0') != std::string::npos || native.size() > size) {
    std::abort();
  }
  const auto again = path_from_file_uri(to_uri(native));
  if (!again || again->native() != native) {
    std::abort();
  }
  return 0;
}
