/*
 * Parses fuzzer bytes as STUN and traps when an accepted message, serialized again under a fixed
 * key, fails to parse or to pass the integrity check with that key.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/rtc/stun.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  (void)ostrel::rtc::stun::looks_like_stun(in);
  auto m = ostrel::rtc::stun::parse(in);
  if (m) {
    (void)ostrel::rtc::stun::check_integrity(in, *m, "key");
    auto again = ostrel::rtc::stun::serialize(*m, "key", true);
    auto back = ostrel::rtc::stun::parse(again);
    if (!back || !ostrel::rtc::stun::check_integrity(again, *back, "key")) {
      __builtin_trap();
    }
  }
  return 0;
}
