/*
 * Feeds fuzzer bytes to the DCEP parser and traps when an accepted message does not come back
 * equal after serialize and parse.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/rtc/dcep.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = ostrel::rtc::dcep::parse(std::span<const std::uint8_t>(data, size));
  if (m) {
    auto bytes = ostrel::rtc::dcep::serialize(*m);
    auto back = ostrel::rtc::dcep::parse(bytes);
    if (!back || *back != *m) {
      __builtin_trap();
    }
  }
  return 0;
}
