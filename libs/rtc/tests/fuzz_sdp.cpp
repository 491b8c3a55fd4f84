#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/rtc/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = ostrel::rtc::parse_sdp(text);
  if (d) {
    // What the writer makes of a read description must read again.
    const std::string out = ostrel::rtc::write_sdp(*d);
    if (!ostrel::rtc::parse_sdp(out)) {
      __builtin_trap();
    }
  }
  (void)ostrel::rtc::parse_candidate(text);
  return 0;
}
