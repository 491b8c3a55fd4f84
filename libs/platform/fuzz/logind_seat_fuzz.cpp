// What the console seat takes from others: a session id from logind and a
// session leader's environment block. The id gives a number or nothing; the
// X authority is one entry's value, without NUL, never longer than the
// input; a display that is taken holds only a display name's characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrel/platform/logind_seat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::platform;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto n = logind_session_number(input); n && input.empty()) {
    std::abort();
  }
  const std::string xauthority = xauthority_of_environ(input);
  if (xauthority.size() > size || xauthority.find('\0') != std::string::npos ||
      (!xauthority.empty() && input.find("XAUTHORITY=" + xauthority) == std::string_view::npos)) {
    std::abort();
  }
  LogindConsole console;
  console.id = "2";
  console.session = 2;
  console.display = std::string(input);
  const std::string display = seat_record_of(console, std::nullopt).display;
  for (const char c : display) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == ':' || c == '.' || c == '-' || c == '_';
    if (!ok) {
      std::abort();
    }
  }
  if (!display.empty() && display != input) {
    std::abort();
  }
  return 0;
}
