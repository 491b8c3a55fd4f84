// Another program's dragged list of any bytes through the hover's reading:
// at most kMaxHoveredFiles paths, each absolute and free of NUL bytes, and a
// list made of the paths found reads back as the same paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../src/uri_list.hpp"

namespace {

void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

std::string to_uri(const std::string& path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '/') {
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
  using namespace ostrel::window_glue;
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  const auto paths = uri_list_paths(list);
  require(paths.size() <= kMaxHoveredFiles);
  std::string again;
  for (const std::string& p : paths) {
    require(!p.empty() && p.front() == '/');
    require(p.find('\0') == std::string::npos);
    again += to_uri(p) + "\r\n";
  }
  require(uri_list_paths(again) == paths);
  return 0;
}
